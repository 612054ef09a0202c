#include "platform/shared_memory.h"
#include "platform/user_data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The block is preceded by this header; `ready` turns to kReady only after the
// creator has initialised the block.
struct BlockHeader {
    uint32_t ready;
    uint32_t size;
};
constexpr std::size_t kHeaderBytes = 64;  // keeps the block aligned for any type
constexpr uint32_t kReady = 0x52454459;   // "REDY"

// How long an opener gives a half-made object before it counts as left behind. Blocks
// made here are never seen half-made; only a creator that published the name before
// it had finished (an older library) could still be at work.
constexpr auto kCreatorGrace = std::chrono::milliseconds(500);

// Set once by tests before use; a plain pointer, never destroyed, so that no exit
// handler takes it from a thread that still opens objects.
std::string* g_runtimeFolder = nullptr;

std::atomic_ref<uint32_t> ReadyFlag(void* mapping) {
    return std::atomic_ref<uint32_t>(static_cast<BlockHeader*>(mapping)->ready);
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

std::filesystem::path RuntimeFolderCandidate() {
    if (g_runtimeFolder != nullptr) return *g_runtimeFolder;
    return "/run/user/" + std::to_string(geteuid());
}

// The runtime folder is used only when no one else can have put names into it.
bool RuntimeFolderUsable(const std::filesystem::path& folder) {
    struct stat st{};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// "user bob (uid 1001)", or "you" for the effective user.
std::string OwnerText(uid_t uid) {
    if (uid == geteuid()) return "you";
    std::string text = "uid " + std::to_string(uid);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return "user " + std::string(found->pw_name) + " (" + text + ")";
    }
    return text;
}

const char* KindText(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

// Why an object that stands under the name cannot be used, for a person to act on: what
// it is, whose it is, and what to do. Only the user's own regular file, open to no one
// else, is ever used: anything else could let its owner hold or change the user's
// device mutexes.
std::string Unusable(const std::filesystem::path& path, const struct stat& st, const std::string& what) {
    std::string text = path.string() + " " + what + ": it is " + KindText(st.st_mode) + " of " + OwnerText(st.st_uid);
    if (st.st_uid == geteuid()) {
        text += ", mode " + std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
                std::to_string(st.st_mode & 7) + "; remove it, and the next program makes it afresh";
    } else {
        text +=
            "; its owner or the administrator must remove it. Programs started in a login session use "
            "/run/user/" +
            std::to_string(geteuid()) + " instead, where only you can make names";
    }
    return text;
}

std::string OtherSize(const std::filesystem::path& path) {
    return path.string() +
           " exists with another size (made by another version of the library?); remove it once no "
           "program uses it";
}

// The same, for an entry that could not even be opened.
std::string UnusableEntry(int dirFd, const std::filesystem::path& path, int openError) {
    struct stat st {};
    if (fstatat(dirFd, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return path.string() + ": " + std::strerror(openError);
    }
    // A link is never followed: its kind says enough.
    return Unusable(path, st,
                    openError == ELOOP ? std::string("cannot be used")
                                       : "cannot be opened (" + std::string(std::strerror(openError)) + ")");
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

enum class Found { Usable, Refused, LeftBehind };

// Judges an object found under the name; maps it when usable.
Found Examine(int fd, const std::filesystem::path& path, std::size_t bytes, std::size_t size, void** mapping,
              std::string* error) {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorGrace;
    struct stat st{};
    for (;;) {
        if (fstat(fd, &st) != 0) return SetError(error, SystemError("fstat")), Found::Refused;
        if (st.st_uid != geteuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
            SetError(error, Unusable(path, st, "belongs to another user or is open to others"));
            return Found::Refused;
        }
        if (st.st_size != 0) break;
        if (std::chrono::steady_clock::now() > deadline) return Found::LeftBehind;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<std::size_t>(st.st_size) != bytes) {
        SetError(error, OtherSize(path));
        return Found::Refused;
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        SetError(error, SystemError("mmap"));
        return Found::Refused;
    }
    while (ReadyFlag(mapped).load(std::memory_order_acquire) != kReady) {
        if (std::chrono::steady_clock::now() > deadline) {
            munmap(mapped, bytes);
            return Found::LeftBehind;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (static_cast<BlockHeader*>(mapped)->size != size) {
        munmap(mapped, bytes);
        SetError(error, OtherSize(path));
        return Found::Refused;
    }
    *mapping = mapped;
    return Found::Usable;
}

// Removes a half-made object of the user's own. Under its lock, and only while the name
// still names it: two processes that both found it cannot remove each other's new block.
void RemoveLeftBehind(int dirFd, const char* name, int fd) {
    int locked;
    do {
        // A host's signal handler without SA_RESTART interrupts the wait for the lock.
        locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return;
    struct stat held{};
    struct stat named{};
    if (fstat(fd, &held) == 0 && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        unlinkat(dirFd, name, 0);
    }
    flock(fd, LOCK_UN);
}

std::string TemporaryName(const std::string& name) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(getpid()) + "." + std::to_string(now.tv_nsec) + "." +
           std::to_string(counter++) + ".new";
}

enum class Made { Created, NameTaken, Failed };

// Builds the block under a temporary name and links it in place, so that no other
// process ever sees it before it is ready.
Made CreateAndPublish(int dirFd, const std::filesystem::path& path, std::size_t bytes, std::size_t size,
                      const SharedMemoryBlock::Initialiser& initialise, void** mapping, std::string* error) {
    const std::string name = path.filename().string();
    // A refusal names the object and its folder: "Permission denied" alone tells no one
    // where to look.
    const std::string where = path.string() + " (in " + path.parent_path().string() + ")";
    const std::string temporary = TemporaryName(name);
    const Descriptor fd(openat(dirFd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return SetError(error, SystemError(("cannot create " + where).c_str())), Made::Failed;
    auto fail = [&](const char* what) {
        SetError(error, SystemError((std::string(what) + " " + where).c_str()));
        unlinkat(dirFd, temporary.c_str(), 0);
        return Made::Failed;
    };
    if (fchmod(fd.get(), 0600) != 0 || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
        return fail("cannot size");
    }
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (mapped == MAP_FAILED) return fail("cannot map");
    static_cast<BlockHeader*>(mapped)->size = static_cast<uint32_t>(size);
    if (initialise) initialise(static_cast<uint8_t*>(mapped) + kHeaderBytes, size);
    ReadyFlag(mapped).store(kReady, std::memory_order_release);
    const int linked = linkat(dirFd, temporary.c_str(), dirFd, name.c_str(), 0);
    const int linkError = errno;
    unlinkat(dirFd, temporary.c_str(), 0);
    if (linked != 0) {
        munmap(mapped, bytes);
        if (linkError == EEXIST) return Made::NameTaken;
        errno = linkError;
        SetError(error, SystemError(("cannot publish " + where).c_str()));
        return Made::Failed;
    }
    *mapping = mapped;
    return Made::Created;
}

}  // namespace

std::filesystem::path LoginSessionFolder() {
    const char* announced = std::getenv("XDG_RUNTIME_DIR");
    if (announced != nullptr && announced[0] == '/' && RuntimeFolderUsable(announced)) return announced;
    const std::filesystem::path runtime = RuntimeFolderCandidate();
    return RuntimeFolderUsable(runtime) ? runtime : std::filesystem::path();
}

std::filesystem::path SharedMemoryBlock::PathOf(std::string_view name) {
    const std::filesystem::path runtime = RuntimeFolderCandidate();
    if (RuntimeFolderUsable(runtime)) return runtime / std::string(name);
    return std::filesystem::path("/dev/shm") / (std::string(name) + ".u" + std::to_string(geteuid()));
}

void SharedMemoryBlock::SetRuntimeFolder(const std::filesystem::path& folder) {
    if (g_runtimeFolder == nullptr) g_runtimeFolder = new std::string;
    *g_runtimeFolder = folder.string();
}

struct SharedMemoryBlock::Native {
    std::filesystem::path path;
    void* mapping;
    std::size_t mappedBytes;
};

SharedMemoryBlock::SharedMemoryBlock(std::unique_ptr<Native> native, uint8_t* data, std::size_t size, bool created)
    : native_(std::move(native)), data_(data), size_(size), created_(created) {}

SharedMemoryBlock::~SharedMemoryBlock() { munmap(native_->mapping, native_->mappedBytes); }

void SharedMemoryBlock::Unlink() { unlink(native_->path.c_str()); }

std::unique_ptr<SharedMemoryBlock> SharedMemoryBlock::OpenOrCreate(std::string_view name, std::size_t size,
                                                                   const Initialiser& initialise,
                                                                   std::string* error) {
    const std::filesystem::path path = PathOf(name);
    const std::string fileName = path.filename().string();
    const std::size_t bytes = kHeaderBytes + size;
    const Descriptor folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        SetError(error, SystemError(("cannot open the folder " + path.parent_path().string() + " of " + path.string())
                                        .c_str()));
        return nullptr;
    }
    auto adopt = [&](void* mapping, bool created) {
        return std::unique_ptr<SharedMemoryBlock>(new SharedMemoryBlock(
            std::make_unique<Native>(Native{path, mapping, bytes}), static_cast<uint8_t*>(mapping) + kHeaderBytes,
            size, created));
    };
    // A name removed or taken between two steps is simply tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* mapping = nullptr;
        const Descriptor fd(openat(folder.get(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() >= 0) {
            switch (Examine(fd.get(), path, bytes, size, &mapping, error)) {
                case Found::Usable:
                    return adopt(mapping, false);
                case Found::Refused:
                    return nullptr;
                case Found::LeftBehind:
                    RemoveLeftBehind(folder.get(), fileName.c_str(), fd.get());
                    continue;
            }
        }
        if (errno != ENOENT) {
            // Someone else's file, a link, a folder: named, with its owner and the way out.
            SetError(error, UnusableEntry(folder.get(), path, errno));
            return nullptr;
        }
        switch (CreateAndPublish(folder.get(), path, bytes, size, initialise, &mapping, error)) {
            case Made::Created:
                return adopt(mapping, true);
            case Made::NameTaken:
                continue;
            case Made::Failed:
                return nullptr;
        }
    }
    SetError(error, "removed or taken while being opened");
    return nullptr;
}

}  // namespace platform
