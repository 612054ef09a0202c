#include "platform/thread_exit.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/library_thread_record.h"

namespace platform {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(1);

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
        // Only a thread whose handle is signalled has left: no guess at where a running
        // thread stands, and none is ever held.
        while (!thread->Ended()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

}  // namespace platform
