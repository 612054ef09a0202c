#pragma once
// Where a program keeps its per-user data files, and how it opens them so that no other
// local user can choose what it reads or where it writes: the folder must be the user's
// own, and a file in it is used only when it is a regular file named there directly
// (never through a symbolic link), without waiting on a FIFO or device.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user's home folder: $HOME when it is an absolute path, else the home folder that
// the user database gives for the effective user; empty when neither has one.
std::filesystem::path HomeFolder();

// The user's folder for the login session, which ends with it: $XDG_RUNTIME_DIR, else
// /run/user/<uid> (where the shared objects live), when it is the user's own and only
// they may enter it; empty without one (no login session, or on Windows).
std::filesystem::path LoginSessionFolder();

// Which of its data folders Windows uses: the interface library keeps its files in the
// common application-data folder, where every program of the machine finds them; a
// program's own records (the update history) stay with the user who made them. Linux
// keeps both in the user's data folder.
enum class WindowsDataFolder { kCommonApplicationData, kLocalApplicationData };

// `$<overrideVariable>` when that environment variable is set and not empty (the folder
// itself); otherwise `<base>/<subfolder>`, with base `$XDG_DATA_HOME` when that is an
// absolute path, else `$HOME/.local/share`, else the user database's home folder's
// `.local/share` (on Windows the known folder `onWindows`).
// A base that is, or lies under, a folder that everyone may write (such as /tmp) is
// passed over: anyone could have made the folder first. Empty when no base is left.
// Nothing is created.
std::filesystem::path UserDataFolder(std::string_view subfolder, const char* overrideVariable,
                                     WindowsDataFolder onWindows = WindowsDataFolder::kLocalApplicationData);

// The folder UserDataFolder gives, and each candidate base tried before it with the
// reason it was passed over ("$HOME/.local/share (/tmp/h/.local/share): lies under
// /tmp/h, which everyone may change"), in the order they were tried: $XDG_DATA_HOME,
// $HOME/.local/share, then the home folder that the user database gives.
struct DataFolderChoice {
    std::filesystem::path folder;  // empty when no candidate was left
    std::vector<std::string> passedOver;
};
DataFolderChoice ChooseUserDataFolder(std::string_view subfolder, const char* overrideVariable,
                                      WindowsDataFolder onWindows = WindowsDataFolder::kLocalApplicationData);

// A folder that only the user can change, open for the files in it.
class PrivateFolder {
public:
    // Opens `folder`, creating it and missing parents (mode 0700) as needed. Refused
    // (nothing, the reason in `why`) when it is not a folder, belongs to another user,
    // may be written by group or others, or lies under a folder that someone else could
    // change (one that belongs to neither the user nor root, or that everyone may write
    // and that lacks the sticky bit).
    static std::optional<PrivateFolder> Open(const std::filesystem::path& folder, std::string* why);
    ~PrivateFolder();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // True when the folder holds an entry of that name, of any kind (a link is not followed).
    bool Has(const char* name) const;
    // Opens a regular file of the folder with `flags` (O_RDONLY, O_RDWR, O_APPEND,
    // O_CREAT, O_EXCL; created mode 0600). -1 with the reason when it is missing, a link,
    // a folder, a FIFO or anything else but a regular file.
    int OpenFile(const char* name, int flags, std::string* why) const;
    // The whole file, if it is a regular file of at most `maxBytes`. Nothing, with the
    // reason (empty when the file is simply missing), otherwise.
    std::optional<std::string> ReadSmallFile(const char* name, std::size_t maxBytes, std::string* why) const;
    // Appends `line` (ending in a newline) to a regular file of the folder (created mode
    // 0600) in one write, so that lines of two programs never interleave. When the file
    // does not end in a newline (a write cut short by a full disk or lost power), one
    // goes first in the same write: otherwise the new line would join the cut one and be
    // lost with it. False with the reason when the entry is a link, a folder, a FIFO or
    // anything else but a regular file, or the write fails.
    bool AppendLine(const char* name, std::string_view line, std::string* why) const;
    // Removes the entry (a file, a link, a FIFO; never a folder). False with the reason.
    bool Remove(const char* name, std::string* why) const;

private:
    PrivateFolder(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_ = -1;
};

// Opens `file` (any path) for reading and appending, creating it (mode 0600) when
// `create` is set, only as a regular file reached without a final symbolic link and
// without waiting, and on Linux only when the user owns it. -1 with the reason otherwise.
int OpenRegularFileForAppend(const std::filesystem::path& file, bool create, std::string* why);

// The whole of `file` (any path) when it is a regular file of at most `maxBytes` reached
// without a final symbolic link, read without waiting on a FIFO or device. Nothing with
// the reason otherwise; the reason is empty when the file is simply missing.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why);

// The first `maxBytes` bytes of `file` (all of it when shorter), a file the user named
// (links are followed), when it is a regular file; opened without waiting on a FIFO or
// device. Nothing with the reason otherwise ("No such file or directory", "is a folder",
// "is a FIFO", ...).
std::optional<std::string> ReadStartOfFile(const std::filesystem::path& file, std::size_t maxBytes, std::string* why);

}  // namespace platform
