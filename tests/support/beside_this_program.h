#pragma once
// The programs, libraries and files that tests run are named by their path from the
// folder of the running test program (the build's bin/), not by an absolute path: no
// compile line then names the checkout's own folder, and a build in another clone of
// the repository reuses the compiler cache.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/shared_library.h"

namespace tz3test {

// `relative` to the running program's folder, as a C string that lasts to the end.
inline const char* BesideThisProgram(const char* relative) {
    static std::mutex lock;
    static std::map<std::string, std::string> paths;
    std::lock_guard<std::mutex> guard(lock);
    auto [entry, added] = paths.try_emplace(relative);
    if (added) entry->second = (platform::ExecutableDirectory() / relative).lexically_normal().string();
    return entry->second.c_str();
}

}  // namespace tz3test
