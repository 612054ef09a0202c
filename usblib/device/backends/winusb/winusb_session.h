#pragma once
// The completion port to which the files of all open cameras report their finished
// requests, and the thread that hands each completion to its device. The thread runs
// while at least one camera is open: the first open starts it, the last close ends it.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/event.h"
#include "platform/library_thread.h"
#include "platform/thread_exit.h"
#include "usblib/device/backends/winusb/winusb_system_calls.h"

namespace usbdev {

// Receives the completions of one device's requests, on the session's thread.
class CompletionSink {
public:
    virtual ~CompletionSink() = default;
    // `error` is ERROR_SUCCESS for a request that succeeded.
    virtual void OnCompletion(OVERLAPPED* request, DWORD bytes, DWORD error) = 0;
};

class WinusbSession {
public:
    // Nothing, with the reason in `error`, when no completion port can be had.
    static std::unique_ptr<WinusbSession> Create(const WinusbSystemCalls& calls, std::string* error);
    // Call only when CanEnd().
    ~WinusbSession();
    WinusbSession(const WinusbSession&) = delete;
    WinusbSession& operator=(const WinusbSession&) = delete;

    const WinusbSystemCalls& Calls() const { return calls_; }

    // Routes the completions of `file`'s overlapped requests to `sink` until Detach with
    // the key returned; 0 when the system refuses.
    ULONG_PTR Attach(HANDLE file, CompletionSink& sink);
    // From now on no completion reaches the sink, not even one the system posts late
    // for a request of its own; waits for a delivery under way.
    void Detach(ULONG_PTR key);

    // An opened device counts itself in for as long as it needs its completions.
    void AddDevice();
    void RemoveDevice();

    // The library is being unloaded, perhaps under the loader's lock: the thread is from
    // now on told to stop and given a while, never joined.
    void PrepareForUnload();
    // False when a thread told to stop had not ended in time: it may still wait on the
    // port, so the session stays to the process's end.
    bool CanEnd() const;

private:
    // The sinks by completion key, shared with the thread.
    struct Routes {
        std::mutex lock;
        std::map<ULONG_PTR, CompletionSink*> sinks;
        ULONG_PTR nextKey = 1;  // 0 is the stop request
    };
    struct Loop {
        Loop(const WinusbSystemCalls& c, HANDLE p, std::shared_ptr<Routes> r)
            : calls(c), port(p), routes(std::move(r)) {}
        const WinusbSystemCalls& calls;
        const HANDLE port;
        const std::shared_ptr<Routes> routes;
        platform::Event ended{platform::Event::Reset::Manual};
        platform::ThreadExitWatch exit;
    };

    WinusbSession(const WinusbSystemCalls& calls, HANDLE port);
    static void Run(const std::shared_ptr<Loop>& loop);
    void StopLocked();

    const WinusbSystemCalls& calls_;
    const HANDLE port_;
    const std::shared_ptr<Routes> routes_ = std::make_shared<Routes>();

    mutable std::mutex lock_;
    int devices_ = 0;
    bool unloading_ = false;
    bool leftRunning_ = false;
    std::shared_ptr<Loop> loop_;
    platform::LibraryThread thread_;
};

}  // namespace usbdev
