#pragma once
// The telegram trace: one line per command telegram a camera received, appended to a
// file shared by every camera of the bus:
//   <camera index> <code, 4 lowercase hex digits> <size field>[ <first> <last>]
// where first and last address (8 lowercase hex digits) follow for telegrams whose
// code's low byte is 0x03 and whose size field is at least 13.
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

namespace camsim {

std::string FormatTraceLine(int cameraIndex, std::span<const uint8_t> telegram);

class TraceLog {
public:
    // Opens `file` for appending; Active() is false (and the reason reported) when it
    // cannot, or when `file` is a symbolic link or not a regular file.
    explicit TraceLog(const std::string& file);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    bool Active() const { return file_ != nullptr; }
    void Record(int cameraIndex, std::span<const uint8_t> telegram);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
};

}  // namespace camsim
