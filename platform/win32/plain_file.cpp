#include "platform/plain_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "win32_error.h"

namespace platform {
namespace {

bool IsLinkOrNotFile(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::span<const uint8_t> bytes, std::string* why) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    auto fail = [&](const std::filesystem::path& what, const std::string& reason) {
        if (why != nullptr) *why = "cannot write " + what.string() + ": " + reason;
        return false;
    };
    // A link left at the temporary name is replaced, never written through.
    DeleteFileW(temporary.wstring().c_str());
    const int fd = _wopen(temporary.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) return fail(temporary, std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n <= 0) {
            const std::string reason = n == 0 ? "disk full" : std::strerror(errno);
            _close(fd);
            DeleteFileW(temporary.wstring().c_str());
            return fail(temporary, reason);
        }
        done += static_cast<std::size_t>(n);
    }
    if (_close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        DeleteFileW(temporary.wstring().c_str());
        return fail(temporary, reason);
    }
    if (!MoveFileExW(temporary.wstring().c_str(), file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const std::string reason = Win32ErrorText(GetLastError());
        DeleteFileW(temporary.wstring().c_str());
        return fail(file, reason);
    }
    return true;
}

std::FILE* OpenRegularFileStream(const std::string& file, std::string* why) {
    const std::filesystem::path path(file);
    if (IsLinkOrNotFile(path)) {
        if (why != nullptr) *why = "not a regular file";
        return nullptr;
    }
    std::FILE* stream = _wfopen(path.wstring().c_str(), L"ab");
    if (stream == nullptr && why != nullptr) *why = std::strerror(errno);
    return stream;
}

}  // namespace platform
