#pragma once
// Tells when a thread has left the process entirely: returned from its function and
// through everything that runs after it (destructors of what it captured, the thread
// library's exit). A thread that only said "I end" is still running the code of the
// library that started it; a library being unloaded must not unmap that code before the
// thread is gone. Unlike a join, the wait takes no lock of the thread library or the
// loader, so an unload may wait here while the loader holds its lock. Only an unload
// waits here, and only for a thread that has said it ends: on Windows, where such a
// thread cannot leave while the unload holds the loader lock, the wait ends it.
#include <atomic>
#include <cstdint>
#if defined(_WIN32)
#include <mutex>
#include <vector>
#endif

namespace platform {

class ThreadExitWatch {
public:
    ThreadExitWatch() = default;
    ~ThreadExitWatch();
    ThreadExitWatch(const ThreadExitWatch&) = delete;
    ThreadExitWatch& operator=(const ThreadExitWatch&) = delete;

    // Called by the thread to watch, first thing: from then on the watch follows it. A
    // later call (a new thread for the same job) replaces the earlier one.
    void RecordCurrentThread();
    // Waits up to `timeoutMs` until the recorded thread has left the process (on
    // Windows: every recorded thread). True when it has, or when no thread was recorded.
    bool WaitUntilGone(uint32_t timeoutMs) const;

private:
#if defined(_WIN32)
    // Handles of every recorded thread that may not have left yet: a thread that ended
    // earlier and was let go may still be on its way out when a later one is recorded.
    mutable std::mutex lock_;
    std::vector<void*> threads_;
#else
    // The thread's kernel id, which the kernel frees only after the thread has left all
    // user code.
    std::atomic<std::intptr_t> thread_{0};
#endif
};

}  // namespace platform
