#include "platform/user_data_folder.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "../common/whole_file.h"

namespace platform {
namespace {

const char* NonEmpty(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

bool Fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

std::filesystem::path KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) result = path;
    CoTaskMemFree(path);
    return result;
}

// Why the entry may not be used as a plain file: a folder, or a reparse point (a
// symbolic link or junction) that would lead elsewhere. Empty when it may.
std::string NotPlainFile(const std::filesystem::path& file) {
    const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a folder";
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return "is a device";
    return {};
}

// Binary mode: the log's lines carry their own CR LF, and nothing is translated.
int OpenPlainFile(const std::filesystem::path& file, int flags, std::string* why) {
    if (std::string problem = NotPlainFile(file); !problem.empty()) {
        Fail(why, problem);
        return -1;
    }
    const int fd = _wopen(file.wstring().c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) Fail(why, std::strerror(errno));
    return fd;
}

// The owners a file of this user may have: the user, or the default owner the token
// gives new objects (the administrators' group for an elevated administrator).
bool OwnedByThisUser(PSID owner) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    bool own = false;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
        const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                           : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (EqualSid(owner, sid)) own = true;
    }
    CloseHandle(token);
    return own;
}

// False when the file has an owner and it is not this user. A file system without
// owners (FAT, some network shares) gives none: there anyone may write every file, and
// refusing would only stop the log.
bool NotAnotherUsersFile(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return true;
    }
    const bool fine = owner == nullptr || OwnedByThisUser(owner);
    LocalFree(descriptor);
    return fine;
}

}  // namespace

// Windows has no folder that ends with the login session.
std::filesystem::path LoginSessionFolder() { return {}; }

std::filesystem::path HomeFolder() {
    if (const char* profile = NonEmpty(std::getenv("USERPROFILE"))) return profile;
    return KnownFolder(FOLDERID_Profile);
}

DataFolderChoice ChooseUserDataFolder(std::string_view subfolder, const char* overrideVariable,
                                      WindowsDataFolder onWindows) {
    DataFolderChoice choice;
    if (const char* chosen = NonEmpty(std::getenv(overrideVariable))) {
        choice.folder = chosen;
        return choice;
    }
    const bool common = onWindows == WindowsDataFolder::kCommonApplicationData;
    const std::filesystem::path base = KnownFolder(common ? FOLDERID_ProgramData : FOLDERID_LocalAppData);
    if (base.empty()) {
        choice.passedOver.push_back(std::string(common ? "the common" : "the local") +
                                    " application-data folder: the system gives none");
        return choice;
    }
    choice.folder = base / std::string(subfolder);
    return choice;
}

std::filesystem::path UserDataFolder(std::string_view subfolder, const char* overrideVariable,
                                     WindowsDataFolder onWindows) {
    return ChooseUserDataFolder(subfolder, overrideVariable, onWindows).folder;
}

// Ownership and the folders above are left to the folder's access control list: the
// common application-data folder gives a folder's creator full control and others
// read access.
std::optional<PrivateFolder> PrivateFolder::Open(const std::filesystem::path& folder, std::string* why) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec) {
        Fail(why, ec.message());
        return std::nullopt;
    }
    std::filesystem::create_directories(path, ec);
    const DWORD attributes = GetFileAttributesW(path.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        Fail(why, "cannot create " + path.string() + (ec ? ": " + ec.message() : std::string()));
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Fail(why, "is not a folder");
        return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        Fail(why, "is a symbolic link");
        return std::nullopt;
    }
    return std::optional<PrivateFolder>(PrivateFolder(path, -1));
}

PrivateFolder::~PrivateFolder() = default;

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

bool PrivateFolder::Has(const char* name) const {
    return GetFileAttributesW((path_ / name).wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

int PrivateFolder::OpenFile(const char* name, int flags, std::string* why) const {
    return OpenPlainFile(path_ / name, flags, why);
}

std::optional<std::string> PrivateFolder::ReadSmallFile(const char* name, std::size_t maxBytes,
                                                        std::string* why) const {
    if (why != nullptr) why->clear();
    if (!Has(name)) return std::nullopt;
    const int fd = OpenPlainFile(path_ / name, _O_RDONLY, why);
    if (fd < 0) return std::nullopt;
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kRefused);
}

bool PrivateFolder::AppendLine(const char* name, std::string_view line, std::string* why) const {
    if (why != nullptr) why->clear();
    const int fd = OpenPlainFile(path_ / name, _O_RDWR | _O_APPEND | _O_CREAT, why);
    if (fd < 0) return false;
    std::string data(line);
    char last = '\n';
    if (_lseeki64(fd, -1, SEEK_END) >= 0 && _read(fd, &last, 1) == 1 && last != '\n') data.insert(data.begin(), '\n');
    const int written = _write(fd, data.data(), static_cast<unsigned>(data.size()));
    const bool whole = written == static_cast<int>(data.size());
    if (!whole) Fail(why, written < 0 ? std::strerror(errno) : "wrote " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes");
    _close(fd);
    return whole;
}

bool PrivateFolder::Remove(const char* name, std::string* why) const {
    const std::filesystem::path file = path_ / name;
    const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return Fail(why, "is a folder");
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) return Fail(why, ec.message());
    return true;
}

int OpenRegularFileForAppend(const std::filesystem::path& file, bool create, std::string* why) {
    if (std::string problem = NotPlainFile(file); !problem.empty()) {
        Fail(why, problem);
        return -1;
    }
    // Opened with the right to read its owner, so that the owner checked is the one of
    // the file written, not of whatever the name leads to a moment later.
    const HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Fail(why, std::system_category().message(static_cast<int>(GetLastError())));
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        Fail(why, "is a device");
        return -1;
    }
    if (!NotAnotherUsersFile(handle)) {
        // In a shared folder another user's file (writable for all) would receive what
        // this user's program logs, and could be read or swapped by its owner.
        CloseHandle(handle);
        Fail(why, "belongs to another user");
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        Fail(why, std::strerror(errno));
    }
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why) {
    if (why != nullptr) why->clear();
    if (GetFileAttributesW(file.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    const int fd = OpenPlainFile(file, _O_RDONLY, why);
    if (fd < 0) return std::nullopt;
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kRefused);
}

// Windows has no FIFOs in the file system; a link the user named is followed.
std::optional<std::string> ReadStartOfFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why) {
    if (why != nullptr) why->clear();
    const DWORD attributes = GetFileAttributesW(file.wstring().c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Fail(why, "is a folder");
        return std::nullopt;
    }
    const int fd = _wopen(file.wstring().c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        Fail(why, std::strerror(errno));
        return std::nullopt;
    }
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kCut);
}

}  // namespace platform
