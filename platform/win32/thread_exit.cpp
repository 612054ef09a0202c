#include "platform/thread_exit.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/library_thread_record.h"

namespace platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);

// A thread past its `leaving` step has only the call of the system's thread exit left
// of the library's code: a few instructions. It gets this long for them, so that one
// that was descheduled just there is inside the exit before the code goes.
constexpr auto kLastStepGrace = std::chrono::milliseconds(50);

// A thread that has not started its body waits for the loader lock that the unload
// holds; held now, it is never let go and never runs the library's code. No thread is
// ever stopped inside the library's code or asked where it stands: under Wine reading a
// held thread's context may wait without end.
bool HasLeft(LibraryThreadRecord& thread, std::chrono::steady_clock::time_point& leavingSeen) {
    const auto handle = static_cast<HANDLE>(thread.handle);
    if (thread.frozen || thread.Ended()) return true;
    if (!thread.started.load(std::memory_order_acquire)) {
        if (SuspendThread(handle) == static_cast<DWORD>(-1)) return thread.Ended();
        if (!thread.started.load(std::memory_order_acquire)) {
            thread.frozen = true;
            return true;
        }
        ResumeThread(handle);
        return false;
    }
    if (!thread.leaving.load(std::memory_order_acquire)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (leavingSeen == std::chrono::steady_clock::time_point{}) leavingSeen = now;
    return now - leavingSeen >= kLastStepGrace;
}

}  // namespace

ThreadExitWatch::~ThreadExitWatch() = default;

void ThreadExitWatch::Follow(std::shared_ptr<LibraryThreadRecord> thread) {
    std::lock_guard<std::mutex> guard(lock_);
    // Threads that have left the process are forgotten here, so the list stays short.
    std::erase_if(threads_, [](const auto& earlier) { return earlier->Ended(); });
    threads_.push_back(std::move(thread));
}

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& thread : threads_) {
        std::chrono::steady_clock::time_point leavingSeen{};
        while (!HasLeft(*thread, leavingSeen)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

}  // namespace platform
