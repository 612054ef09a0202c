#include "camsim/trace_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "camsim/problem_report.h"
#include "platform/plain_file.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace camsim {

std::string FormatTraceLine(int cameraIndex, std::span<const uint8_t> telegram) {
    const uint16_t code = protocol::TelegramCode(telegram);
    const uint16_t size = protocol::TelegramSize(telegram);
    char line[64];
    int n = std::snprintf(line, sizeof line, "%d %04x %u", cameraIndex, code, static_cast<unsigned>(size));
    const std::optional<protocol::TelegramAddresses> addresses = protocol::ReadTelegramAddresses(telegram);
    if ((code & 0xFF) == 0x03 && size >= protocol::kRangeTelegramSize && addresses) {
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %08" PRIx32 " %08" PRIx32,
                      addresses->first, addresses->last);
    }
    return line;
}

namespace {

// Appends only to a regular file named by the path itself: a link there (planted where
// others may write, such as /tmp) is refused rather than followed, and a FIFO or device
// is not waited for.
std::FILE* OpenTraceFile(const std::string& file) {
    std::string why;
    std::FILE* stream = platform::OpenRegularFileStream(file, &why);
    if (stream == nullptr) ReportProblem("trace file " + file + " not used: " + why);
    return stream;
}

}  // namespace

TraceLog::TraceLog(const std::string& file) : file_(OpenTraceFile(file)) {}

TraceLog::~TraceLog() {
    if (file_ != nullptr) std::fclose(file_);
}

void TraceLog::Record(int cameraIndex, std::span<const uint8_t> telegram) {
    if (file_ == nullptr) return;
    const std::string line = FormatTraceLine(cameraIndex, telegram);
    std::lock_guard<std::mutex> guard(lock_);
    std::fprintf(file_, "%s\n", line.c_str());
    // Flushed per line: a test or a crashed run reads the file while the bus lives on.
    std::fflush(file_);
}

}  // namespace camsim
