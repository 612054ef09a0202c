#pragma once
// A thread that runs a check periodically until it is stopped: the connection window's
// watch for a finished update, in both front ends. Stop wakes the thread at once and
// joins it, so whatever the check uses may go away as soon as Stop has returned.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vrdmon {

class SuccessWatcher {
public:
    SuccessWatcher() = default;
    ~SuccessWatcher() { Stop(); }
    SuccessWatcher(const SuccessWatcher&) = delete;
    SuccessWatcher& operator=(const SuccessWatcher&) = delete;

    // Runs `check` on a new thread at once and then every `period`. Ignored while a
    // watcher runs already.
    void Start(std::function<void()> check, std::chrono::milliseconds period);
    void Stop();
    bool Running() const;

private:
    void Run(const std::function<void()>& check, std::chrono::milliseconds period);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // written by the owner's thread under mutex_, read by the watcher
    std::thread thread_;
};

}  // namespace vrdmon
