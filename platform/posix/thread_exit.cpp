#include "platform/thread_exit.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

namespace {
// A thread that said it ends is gone within microseconds; the poll costs nothing.
constexpr auto kPollInterval = std::chrono::microseconds(200);

// Signal 0 only asks whether the thread still exists in this process.
bool ThreadExists(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH; }
}  // namespace

ThreadExitWatch::~ThreadExitWatch() = default;

void ThreadExitWatch::RecordCurrentThread() { thread_.store(static_cast<std::intptr_t>(gettid())); }

bool ThreadExitWatch::WaitUntilGone(uint32_t timeoutMs) const {
    const auto tid = static_cast<pid_t>(thread_.load());
    if (tid == 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ThreadExists(tid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

}  // namespace platform
