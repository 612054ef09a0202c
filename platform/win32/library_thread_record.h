#pragma once
// What the Windows half of the platform layer knows of each library thread, from its
// start until it has left the process.
#include <atomic>

namespace platform {

struct LibraryThreadRecord {
    ~LibraryThreadRecord();
    // Whether the thread has left the process (its handle is signalled).
    bool Ended() const;
    void* handle = nullptr;  // the system's handle, with the rights the watch needs
    // The thread's first step in the library's code.
    std::atomic<bool> started{false};
};

}  // namespace platform
