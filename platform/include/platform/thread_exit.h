#pragma once
// Tells when a library thread has left the library's code for good. A thread that only
// said "I end" is still running the code of the library that started it (destructors of
// what it captured, the thread's way out); a library being unloaded must not unmap that
// code before then. Unlike a join, the wait takes no lock of the thread library or the
// loader, so an unload may wait here while the loader holds its lock. A thread has left
// when it is gone from the process (Linux: its kernel id is free; Windows: its handle is
// signalled). On Windows a thread that ends during the unload leaves without the loader
// lock for that (see BeginLibraryUnload); one that has not begun yet cannot begin before
// the unload is over, and is never seen to leave in time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// What tells, per system, that one thread has left.
struct LibraryThreadRecord;

class ThreadExitWatch {
public:
    ThreadExitWatch() = default;
    ~ThreadExitWatch();
    ThreadExitWatch(const ThreadExitWatch&) = delete;
    ThreadExitWatch& operator=(const ThreadExitWatch&) = delete;

    // Waits up to `timeoutMs` until every thread started with this watch has left the
    // library's code. True when they have, or when none was started. Only an unload
    // waits here.
    bool WaitUntilGone(uint32_t timeoutMs) const;

private:
    friend class LibraryThread;
    // A thread started with this watch, before it runs. Several may be followed (a new
    // thread for the same job while an earlier one is still on its way out).
    void Follow(std::shared_ptr<LibraryThreadRecord> thread);

    mutable std::mutex lock_;
    std::vector<std::shared_ptr<LibraryThreadRecord>> threads_;
};

}  // namespace platform
