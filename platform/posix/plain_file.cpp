#include "platform/plain_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool ReplaceFileContents(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string* why) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    auto fail = [&](const std::filesystem::path& what) {
        if (why != nullptr) *why = "cannot write " + what.string() + ": " + std::strerror(errno);
        return false;
    };
    // A link left at the temporary name is replaced, never written through.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail(temporary);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            const int saved = errno;
            close(fd);
            unlink(temporary.c_str());
            errno = saved;
            return fail(temporary);
        }
        done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return fail(temporary);
    }
    if (rename(temporary.c_str(), file.c_str()) != 0) {
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return fail(file);
    }
    return true;
}

std::FILE* OpenRegularFileStream(const std::string& file, std::string* why) {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0666);
    if (fd < 0) {
        if (why != nullptr) *why = std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (why != nullptr) *why = "not a regular file";
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, O_APPEND);
    std::FILE* stream = fdopen(fd, "a");
    if (stream == nullptr) {
        if (why != nullptr) *why = std::strerror(errno);
        close(fd);
    }
    return stream;
}

}  // namespace platform
