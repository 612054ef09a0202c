#include "platform/thread_exit.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/posix/library_thread_record.h"

namespace platform {

namespace {
// A thread that said it ends is gone within microseconds; the poll costs nothing.
constexpr auto kPollInterval = std::chrono::microseconds(200);

// Signal 0 only asks whether the thread still exists in this process. A thread that has
// not run yet has no id but will run: it is there.
bool ThreadExists(const LibraryThreadRecord& thread) {
    const pid_t tid = thread.tid.load();
    return tid == 0 || syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}
}  // namespace

ThreadExitWatch::~ThreadExitWatch() = default;

void ThreadExitWatch::Follow(std::shared_ptr<LibraryThreadRecord> thread) {
    std::lock_guard<std::mutex> guard(lock_);
    // Threads that are gone are forgotten here, so the list stays short.
    std::erase_if(threads_, [](const auto& earlier) { return !ThreadExists(*earlier); });
    threads_.push_back(std::move(thread));
}

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& thread : threads_) {
        while (ThreadExists(*thread)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(kPollInterval);
        }
    }
    return true;
}

}  // namespace platform
