#pragma once
// Tells when a library thread has left the library's code for good. A thread that only
// said "I end" is still running the code of the library that started it (destructors of
// what it captured, the thread's way out); a library being unloaded must not unmap that
// code before then. Unlike a join, the wait takes no lock of the thread library or the
// loader, so an unload may wait here while the loader holds its lock. On Linux the
// thread has left when it is gone from the process. On Windows a thread cannot leave
// the process while the unload holds the loader lock; there it has left once it is
// inside the system's thread exit, from which it never returns into the library; and a
// thread that has not begun its body yet (it waits for the loader lock to start) is held
// where it is, for good.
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
