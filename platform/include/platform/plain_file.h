#pragma once
// Writing whole files and appending to trace files without being led elsewhere: a
// link planted at the name (where others may write, such as /tmp) is refused or
// replaced, never written through, and a FIFO or device is not waited for.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// Writes `bytes` to a new file beside `file` and renames it over `file`, so that a
// reader never sees half of it. False with the reason (naming the file) otherwise.
bool ReplaceFileContents(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string* why);

// Opens `file` for appending in binary mode, creating it, only when it is a regular
// file reached without a final link. nullptr with the reason otherwise.
std::FILE* OpenRegularFileStream(const std::string& file, std::string* why);

}  // namespace platform
