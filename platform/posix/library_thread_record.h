#pragma once
#include <sys/types.h>

#include <atomic>

namespace platform {

// The thread's kernel id, which the kernel frees only after the thread has left all
// user code; 0 until the thread runs.
struct LibraryThreadRecord {
    std::atomic<pid_t> tid{0};
};

}  // namespace platform
