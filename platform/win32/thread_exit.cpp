#include "platform/thread_exit.h"

#include <windows.h>

namespace platform {

// The watch keeps a handle of its own to the thread. An unload waits here under the
// loader lock, and a thread on its way out needs that lock (to tell the other DLLs that
// it detaches), so a thread that said it ends cannot leave by itself while the unload
// waits. It is given a moment to run through what is left of its own code (destructors
// that free memory and so take the heap's lock) into the system's thread exit, where it
// waits for the loader lock holding nothing; there it is ended, and its handle is
// signalled without the lock.
constexpr DWORD kWayOutMs = 250;
ThreadExitWatch::~ThreadExitWatch() {
    if (const auto handle = reinterpret_cast<HANDLE>(thread_.load()); handle != nullptr) CloseHandle(handle);
}

void ThreadExitWatch::RecordCurrentThread() {
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                         SYNCHRONIZE | THREAD_TERMINATE, FALSE, 0)) {
        self = nullptr;
    }
    const auto earlier = reinterpret_cast<HANDLE>(thread_.exchange(reinterpret_cast<std::intptr_t>(self)));
    if (earlier != nullptr) CloseHandle(earlier);
}

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    const auto handle = reinterpret_cast<HANDLE>(thread_.load());
    if (handle == nullptr || WaitForSingleObject(handle, kWayOutMs) == WAIT_OBJECT_0) return true;
    TerminateThread(handle, 0);
    return WaitForSingleObject(handle, timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace platform
