#include "platform/thread_exit.h"

#include <windows.h>

namespace platform {

// The watch keeps a handle of its own to each thread it was given. An unload waits here
// under the loader lock, and a thread on its way out needs that lock (to tell the other
// DLLs that it detaches), so a thread that said it ends cannot leave by itself while the
// unload waits. It is given a moment to run through what is left of its own code
// (destructors that free memory and so take the heap's lock) into the system's thread
// exit, where it waits for the loader lock holding nothing; there it is ended, and its
// handle is signalled without the lock.
constexpr DWORD kWayOutMs = 250;

ThreadExitWatch::~ThreadExitWatch() {
    for (void* handle : threads_) CloseHandle(static_cast<HANDLE>(handle));
}

void ThreadExitWatch::RecordCurrentThread() {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         SYNCHRONIZE | THREAD_TERMINATE, FALSE, 0)) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Threads that have left are forgotten here, so the list stays short.
    std::erase_if(threads_, [](void* handle) {
        if (WaitForSingleObject(static_cast<HANDLE>(handle), 0) != WAIT_OBJECT_0) return false;
        CloseHandle(static_cast<HANDLE>(handle));
        return true;
    });
    threads_.push_back(self);
}

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    std::lock_guard<std::mutex> guard(lock_);
    bool gone = true;
    for (void* handle : threads_) {
        const auto thread = static_cast<HANDLE>(handle);
        if (WaitForSingleObject(thread, kWayOutMs) == WAIT_OBJECT_0) continue;
        TerminateThread(thread, 0);
        gone = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0 && gone;
    }
    return gone;
}

}  // namespace platform
