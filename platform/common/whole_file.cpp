#include "whole_file.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::native {
namespace {

// The C runtimes name the same three calls differently, and Windows' needs its 64-bit
// size variant.
#if defined(_WIN32)
int64_t SizeOf(int fd) { return _filelengthi64(fd); }
long ReadSome(int fd, char* into, std::size_t bytes) { return _read(fd, into, static_cast<unsigned>(bytes)); }
void CloseFile(int fd) { _close(fd); }
#else
int64_t SizeOf(int fd) {
    struct stat st{};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
long ReadSome(int fd, char* into, std::size_t bytes) { return static_cast<long>(read(fd, into, bytes)); }
void CloseFile(int fd) { close(fd); }
#endif

void Fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
}

}  // namespace

std::optional<std::string> ReadWhole(int fd, std::size_t maxBytes, std::string* why, Larger larger) {
    std::optional<std::string> contents;
    const int64_t size = SizeOf(fd);
    if (size < 0) {
        Fail(why, std::strerror(errno));
    } else if (static_cast<uint64_t>(size) > maxBytes && larger == Larger::kRefused) {
        Fail(why, "holds " + std::to_string(size) + " bytes, more than " + std::to_string(maxBytes));
    } else {
        std::string text(std::min(static_cast<std::size_t>(size), maxBytes), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const long n = ReadSome(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == text.size()) contents = std::move(text);
        else Fail(why, "read " + std::to_string(done) + " of " + std::to_string(text.size()) + " bytes");
    }
    CloseFile(fd);
    return contents;
}

}  // namespace platform::native
