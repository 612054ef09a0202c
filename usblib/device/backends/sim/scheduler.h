#pragma once
// The emulated bus's clock-driven work: answers that a camera gives after a while
// (realistic timing, slow faults), the restart after a REBOOT answer, and isochronous
// transfers that end when their frames have passed. One thread runs each action at its
// time; actions lock what they touch themselves. The thread starts when an action is
// scheduled and ends once it has had nothing to do for a while, or when the bus's last
// device closes, so no thread runs while no camera needs one.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/library_thread.h"
#include "platform/thread_exit.h"

namespace usbdev::sim {

class Scheduler {
public:
    // `endHold`: a test's pause between the thread saying it ends and its return.
    explicit Scheduler(std::chrono::milliseconds endHold = {});
    ~Scheduler() { Stop(platform::EndingAt::Close); }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void After(std::chrono::microseconds delay, std::function<void()> action);
    // Ends the thread (an action it runs finishes first) as platform::EndLibraryThread
    // does; actions not yet due stay queued for the next thread, which the next After
    // starts, or for RunOverdue. False when the thread was let go still running; it then
    // keeps only its own state alive, and what its action touches must be kept alive by
    // the caller.
    bool EndThread(platform::EndingAt at);
    // Runs on the calling thread the actions that are due, while no thread serves them.
    void RunOverdue();
    // As EndThread, for good: the actions not yet due are dropped and later After calls
    // do nothing.
    bool Stop(platform::EndingAt at);

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        Clock::time_point due;
        uint64_t sequence;  // keeps actions of the same time in order
        std::function<void()> action;
        bool operator>(const Item& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };
    // What the thread uses, shared with it so that a thread left running after an
    // unload never touches a freed scheduler.
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> items;
        uint64_t nextSequence = 0;
        bool stopping = false;
        bool endAsked = false;           // the thread is to end, its queue kept
        bool running = false;            // a thread serves the queue
        platform::ThreadExitWatch exit;  // every thread it had
        std::chrono::milliseconds endHold{0};
    };
    static void Run(const std::shared_ptr<Shared>& shared);
    void StopAccepting();
    bool EndThreadLocked(platform::EndingAt at);  // under threadLock_

    std::shared_ptr<Shared> shared_;
    std::mutex threadLock_;           // guards thread_
    platform::LibraryThread thread_;  // the latest thread; an earlier one has ended
};

}  // namespace usbdev::sim
