#pragma once
// The threads this process has now: a host's count before its first open and after its
// last close shows whether a thread of the library stayed behind.
#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#endif

#include <cstddef>
#include <filesystem>

namespace tz3test {

inline std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
#if defined(_WIN32)
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
#endif
    return count;
}

}  // namespace tz3test
