#include "platform/user_data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "../common/whole_file.h"

namespace platform {
namespace {

const char* NonEmpty(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

std::string SystemError() { return std::strerror(errno); }

bool Fail(std::string* why, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
}

std::filesystem::path UserDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 1000000) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || NonEmpty(found->pw_dir) == nullptr || found->pw_dir[0] != '/') return {};
    return found->pw_dir;
}

// The path and each of its existing parents, from the root down.
std::vector<std::filesystem::path> ExistingPrefixes(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> prefixes;
    std::filesystem::path prefix;
    for (const auto& part : path.lexically_normal()) {
        prefix /= part;
        struct stat st{};
        if (stat(prefix.c_str(), &st) != 0) break;
        prefixes.push_back(prefix);
    }
    return prefixes;
}

// The first of the path and its existing parents that everyone may write, if any.
std::optional<std::filesystem::path> WorldWritablePrefix(const std::filesystem::path& path) {
    for (const auto& prefix : ExistingPrefixes(path)) {
        struct stat st{};
        if (stat(prefix.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0) return prefix;
    }
    return std::nullopt;
}

// One place the data folder may be, in the order they are tried.
struct Candidate {
    std::string name;            // how the user set it: "$XDG_DATA_HOME", "$HOME/.local/share", ...
    std::filesystem::path base;  // empty when that setting gives none
    std::string missing;         // why there is no base; empty when its not being set is no news
};

// Why `candidate` cannot hold the folder: a base that is missing or relative, or that
// lies under a folder everyone may write (where anyone could have made the folder
// first). Empty when it can.
std::string RefusalOf(const Candidate& candidate) {
    if (candidate.base.empty()) return candidate.missing;
    if (!candidate.base.is_absolute()) return "is not an absolute path";
    if (const auto open = WorldWritablePrefix(candidate.base)) {
        return "lies under " + open->string() + ", which everyone may change";
    }
    return {};
}

std::vector<Candidate> Candidates() {
    std::vector<Candidate> list;
    const char* xdg = NonEmpty(std::getenv("XDG_DATA_HOME"));
    list.push_back({"$XDG_DATA_HOME", xdg != nullptr ? xdg : "", ""});
    const char* home = NonEmpty(std::getenv("HOME"));
    const std::filesystem::path homeBase = home != nullptr ? std::filesystem::path(home) / ".local" / "share" : "";
    if (home == nullptr || home[0] != '/') {
        list.push_back({"$HOME/.local/share", {}, home == nullptr ? "" : "HOME is not an absolute path"});
    } else {
        list.push_back({"$HOME/.local/share", homeBase, ""});
    }
    // $HOME may name a shared folder while the user's own home is elsewhere.
    const std::filesystem::path own = UserDatabaseHome();
    const std::filesystem::path ownBase = own.empty() ? own : own / ".local" / "share";
    if (ownBase != homeBase) {
        list.push_back({"the home folder of the user database, .local/share", ownBase, "the user database gives none"});
    }
    return list;
}

bool CreateMissing(const std::filesystem::path& folder, std::string* why) {
    std::filesystem::path prefix;
    for (const auto& part : folder.lexically_normal()) {
        prefix /= part;
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return Fail(why, "cannot create " + prefix.string() + ": " + SystemError());
        }
    }
    return true;
}

// Every folder above `real` (a path without links) must be one that only the user or
// root can change, or one with the sticky bit where nobody can move the user's entries.
bool ParentsSafe(const std::filesystem::path& real, std::string* why) {
    for (std::filesystem::path parent = real.parent_path();; parent = parent.parent_path()) {
        struct stat st{};
        if (stat(parent.c_str(), &st) != 0) return Fail(why, parent.string() + ": " + SystemError());
        if (st.st_uid != 0 && st.st_uid != geteuid()) {
            return Fail(why, "lies under " + parent.string() + ", which belongs to another user");
        }
        if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
            return Fail(why, "lies under " + parent.string() + ", which everyone may change");
        }
        if (parent == parent.root_path() || parent.empty()) return true;
    }
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Opens without waiting (a FIFO without a writer, a device), then keeps the descriptor
// only for a regular file. OpenRegularNoLink also refuses a final symbolic link.
int OpenRegular(int dirFd, const char* name, int flags, std::string* why) {
    const int fd = openat(dirFd, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) Fail(why, "is a symbolic link");
        else Fail(why, SystemError());
        return -1;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(why, std::string("is ") + KindOf(st.st_mode));
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int OpenRegularNoLink(int dirFd, const char* name, int flags, std::string* why) {
    return OpenRegular(dirFd, name, flags | O_NOFOLLOW, why);
}

}  // namespace

std::filesystem::path HomeFolder() {
    const char* home = NonEmpty(std::getenv("HOME"));
    if (home != nullptr && home[0] == '/') return home;
    return UserDatabaseHome();
}

DataFolderChoice ChooseUserDataFolder(std::string_view subfolder, const char* overrideVariable, WindowsDataFolder) {
    DataFolderChoice choice;
    if (const char* chosen = NonEmpty(std::getenv(overrideVariable))) {
        choice.folder = chosen;
        return choice;
    }
    for (const Candidate& candidate : Candidates()) {
        const std::string refusal = RefusalOf(candidate);
        if (candidate.base.empty() && refusal.empty()) continue;
        if (refusal.empty()) {
            choice.folder = candidate.base / subfolder;
            return choice;
        }
        std::string named = candidate.name;
        if (!candidate.base.empty()) named += " (" + candidate.base.string() + ")";
        choice.passedOver.push_back(named + ": " + refusal);
    }
    return choice;
}

std::filesystem::path UserDataFolder(std::string_view subfolder, const char* overrideVariable,
                                     WindowsDataFolder onWindows) {
    return ChooseUserDataFolder(subfolder, overrideVariable, onWindows).folder;
}

std::optional<PrivateFolder> PrivateFolder::Open(const std::filesystem::path& folder, std::string* why) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(folder, ec);
    if (ec) {
        Fail(why, ec.message());
        return std::nullopt;
    }
    if (!CreateMissing(path, why)) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(why, SystemError());
        return std::nullopt;
    }
    PrivateFolder opened(path, fd);
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        Fail(why, SystemError());
        return std::nullopt;
    }
    if (st.st_uid != geteuid()) {
        Fail(why, "belongs to another user");
        return std::nullopt;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        Fail(why, "may be written by others");
        return std::nullopt;
    }
    char real[PATH_MAX];
    struct stat again{};
    if (realpath(path.c_str(), real) == nullptr || stat(real, &again) != 0 || again.st_ino != st.st_ino ||
        again.st_dev != st.st_dev) {
        Fail(why, "changed while it was opened");
        return std::nullopt;
    }
    if (!ParentsSafe(real, why)) return std::nullopt;
    return std::optional<PrivateFolder>(std::move(opened));
}

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) close(fd_);
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
}

bool PrivateFolder::Has(const char* name) const {
    struct stat st{};
    return fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int PrivateFolder::OpenFile(const char* name, int flags, std::string* why) const {
    return OpenRegularNoLink(fd_, name, flags, why);
}

std::optional<std::string> PrivateFolder::ReadSmallFile(const char* name, std::size_t maxBytes,
                                                        std::string* why) const {
    if (why != nullptr) why->clear();
    if (!Has(name)) return std::nullopt;
    const int fd = OpenRegularNoLink(fd_, name, O_RDONLY, why);
    if (fd < 0) return std::nullopt;
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kRefused);
}

bool PrivateFolder::AppendLine(const char* name, std::string_view line, std::string* why) const {
    if (why != nullptr) why->clear();
    const int fd = OpenRegularNoLink(fd_, name, O_RDWR | O_APPEND | O_CREAT, why);
    if (fd < 0) return false;
    std::string data(line);
    struct stat st{};
    char last = '\n';
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        data.insert(data.begin(), '\n');
    }
    ssize_t written = -1;
    do {
        written = write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(data.size());
    if (!whole) Fail(why, written < 0 ? SystemError() : "wrote " + std::to_string(written) + " of " + std::to_string(data.size()) + " bytes");
    close(fd);
    return whole;
}

bool PrivateFolder::Remove(const char* name, std::string* why) const {
    struct stat st{};
    if (fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return Fail(why, "is a folder");
    if (unlinkat(fd_, name, 0) != 0 && errno != ENOENT) return Fail(why, SystemError());
    return true;
}

int OpenRegularFileForAppend(const std::filesystem::path& file, bool create, std::string* why) {
    const int fd = OpenRegularNoLink(AT_FDCWD, file.c_str(), O_RDWR | O_APPEND | (create ? O_CREAT : 0), why);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != geteuid())) {
        // In a shared folder another user's file (made writable for all) would receive
        // what this user's program logs, and could be read or swapped by its owner.
        close(fd);
        Fail(why, "belongs to another user");
        return -1;
    }
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why) {
    if (why != nullptr) why->clear();
    struct stat st{};
    if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
    const int fd = OpenRegularNoLink(AT_FDCWD, file.c_str(), O_RDONLY, why);
    if (fd < 0) return std::nullopt;
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kRefused);
}

std::optional<std::string> ReadStartOfFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why) {
    if (why != nullptr) why->clear();
    const int fd = OpenRegular(AT_FDCWD, file.c_str(), O_RDONLY, why);
    if (fd < 0) return std::nullopt;
    return native::ReadWhole(fd, maxBytes, why, native::Larger::kCut);
}

}  // namespace platform
