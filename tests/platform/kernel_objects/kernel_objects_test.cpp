// The POSIX kernel objects: named shared memory and named mutexes shared between
// processes of one user, events, thread priority and the per-user data folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/host_event.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "platform/thread_priority.h"
#include "platform/user_data_folder.h"
#include "tests/platform/kernel_objects/descriptors.h"

namespace {

using platform::NamedMutex;
using platform::SharedMemoryBlock;
using LockResult = NamedMutex::LockResult;

// A name no other test process uses, removed again when the test ends.
class UniqueName {
public:
    // The counter is static, so it is shared by every UniqueName in the process, and the pid keeps
    // names apart between processes. For example, in process 4242 the first name is
    // "tz3test_4242_0" and the next is "tz3test_4242_1".
    UniqueName() {
        static std::atomic<int> counter{0};
        name_ = "tz3test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }
    // The path is worked out again here from whatever runtime folder is set when the object dies.
    // The unlink's result is ignored, so a name that was never made, or that a test already
    // removed, costs nothing.
    ~UniqueName() { unlink(Path().c_str()); }
    const std::string& str() const { return name_; }
    // Goes through SharedMemoryBlock::PathOf, so the path follows the runtime folder that is set
    // at the moment of the call.
    std::string Path() const { return SharedMemoryBlock::PathOf(name_).string(); }

private:
    std::string name_;
};

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <typename Body>
pid_t Spawn(Body body) {
    // The child leaves through _exit with the body's return value. This skips atexit handlers and
    // the destructors of the parent's objects that were copied into the child. The parent gets the
    // child's pid and passes it to Reap.
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// Decodes the wait status. A normal exit gives the child's own code. A child killed by a signal
// gives 128 plus the signal number, so SIGKILL (9) gives 137, which
// HolderKilledLeavesItAbandonedOnce checks.
int Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SharedMemoryBlock, CreatorInitialisesOnceAndOthersShareTheBytes) {
    UniqueName name;
    int initialised = 0;
    // Counts its calls. Only the opener that creates the block may run it, so the second
    // OpenOrCreate below must leave the count at 1.
    auto init = [&](uint8_t* data, std::size_t size) {
        ++initialised;
        std::memset(data, 0xAB, size);
    };
    auto first = SharedMemoryBlock::OpenOrCreate(name.str(), 100, init);
    ASSERT_NE(first, nullptr);
    auto second = SharedMemoryBlock::OpenOrCreate(name.str(), 100, init);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->Created());
    EXPECT_FALSE(second->Created());
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(second->Data()[99], 0xAB);
    // A write through one block that shows up through the other proves that both map the same
    // bytes, not two copies.
    first->Data()[7] = 42;
    EXPECT_EQ(second->Data()[7], 42);
}

TEST(SharedMemoryBlock, CreatedOwnerOnly) {
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    struct stat st{};
    ASSERT_EQ(stat(name.Path().c_str(), &st), 0);
    // Only the permission bits are compared: read and write for the owner and nothing for anyone
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(SharedMemoryBlock, RefusesAnotherSizeAndAnObjectOpenToOthers) {
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    std::string error;
    // The name exists with 16 bytes, so asking for 32 must fail, and the error must say why.
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 32, {}, &error), nullptr);
    EXPECT_NE(error.find("size"), std::string::npos) << error;

    // Same size, but the object is now open to everyone. It must be refused as possibly made by
    // another user. The error string is reused, so the message checked next is the one from this
    // second call.
    ASSERT_EQ(chmod(name.Path().c_str(), 0666), 0);
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16, {}, &error), nullptr);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST(SharedMemoryBlock, RefusesAnObjectOfAnotherUser) {
    // Giving a file to another uid needs root, so without root the test is skipped instead of
    // failing.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the object away";
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    // The mode stays 0600; only the owner changes. The ownership check alone must refuse the
    // object.
    ASSERT_EQ(chown(name.Path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16), nullptr);
}

// Whatever another program or user left under the name (a file of theirs, a link, a
// FIFO, a folder) is refused at once with a message that names the object, what it is,
// whose it is and what to do.
TEST(SharedMemoryBlock, AnObjectInItsPlaceIsNamedWithItsKindItsOwnerAndWhatToDo) {
    // make builds the squatting object at the path. said lists fragments that must all appear in
    // the error. needsRoot marks the case that has to chown.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::vector<std::string> said;
        bool needsRoot = false;
    };
    // The advice expected whenever the squatting object belongs to the user running the test.
    const std::string own = "; remove it, and the next program makes it afresh";
    const Case cases[] = {
        {"a file of another user",
         [](const std::string& path) {
             std::ofstream(path) << "squatted";
             // The owner is changed first and the mode after, so the file ends owner-only for a
             // uid the test does not run as.
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
             ASSERT_EQ(chmod(path.c_str(), 0600), 0);
         },
         {"it is a file of ", "uid 65534", "its owner or the administrator must remove it", "/run/user/"},
         true},
        {"a symbolic link",
         [](const std::string& path) { ASSERT_EQ(symlink("/etc/passwd", path.c_str()), 0); },
         {"it is a symbolic link of you", own}},
        {"a FIFO",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         {"it is a FIFO of you", own}},
        {"a folder",
         [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         {"it is a folder of you", own}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // continue, not GTEST_SKIP, so the cases that need no root still run when the test is not
        // root.
        if (c.needsRoot && geteuid() != 0) continue;
        UniqueName name;
        const std::string path = name.Path();
        c.make(path);
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16, {}, &error), nullptr);
        // The bound catches an open that waits for the other end of a FIFO instead of refusing it
        // at once.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "never waits on a FIFO";
        // rfind at position 0 is a prefix test: the message must begin with the path followed by a
        // space.
        EXPECT_EQ(error.rfind(path + " ", 0), 0u) << error;
        for (const std::string& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << part << "\n" << error;
        // remove does not follow a symbolic link, so only the link goes and its target is
        // untouched. The folder is empty, so it goes as well.
        std::filesystem::remove(path);
    }
}

// Several processes start at once; exactly one creates, and no one sees the block
// before its creator has finished initialising it (the creator is slow on purpose).
TEST(SharedMemoryBlock, RacingOpenersSeeOnlyAnInitialisedBlock) {
    UniqueName name;
    constexpr int kProcesses = 6;
    constexpr uint8_t kMagic = 0x5A;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        // Each child reports through its exit code. 3 means the open failed, 1 means it saw a byte
        // the creator had not yet written, 2 means it created the block, and 0 means it opened an
        // initialised block.
        children.push_back(Spawn([&] {
            auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 64, [&](uint8_t* data, std::size_t size) {
                // The pause widens the time the block exists but is not ready, so an opener that
                // did not wait for readiness would read a zero and exit with 1.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::memset(data, kMagic, size);
            });
            if (block == nullptr) return 3;
            if (block->Data()[63] != kMagic) return 1;
            return block->Created() ? 2 : 0;
        }));
    }
    int creators = 0;
    for (pid_t child : children) {
        const int status = Reap(child);
        EXPECT_TRUE(status == 0 || status == 2) << "child status " << status;
        creators += status == 2 ? 1 : 0;
    }
    // With six children, exactly one may report 2.
    EXPECT_EQ(creators, 1);
}

TEST(SharedMemoryBlock, UnlinkedNameIsCreatedAfresh) {
    UniqueName name;
    auto old = SharedMemoryBlock::OpenOrCreate(name.str(), 8);
    ASSERT_NE(old, nullptr);
    old->Data()[0] = 9;
    // Removes only the name. The mapping in `old` stays valid, and the next OpenOrCreate must make
    // a new object rather than find this one.
    old->Unlink();
    auto fresh = SharedMemoryBlock::OpenOrCreate(name.str(), 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->Created());
    EXPECT_EQ(fresh->Data()[0], 0);
    EXPECT_EQ(old->Data()[0], 9);  // the old mapping stays usable
}

// A runtime folder for the test's objects; the place goes back to the default after.
class RuntimeFolder {
public:
    explicit RuntimeFolder(mode_t mode) {
        // mkdtemp replaces XXXXXX in the buffer and makes the folder owner-only. The chmod then
        // sets the mode the case wants to test.
        std::string pattern = (std::filesystem::temp_directory_path() / "tz3run-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        chmod(path_.c_str(), mode);
        SharedMemoryBlock::SetRuntimeFolder(path_);
    }
    ~RuntimeFolder() {
        // Goes back to /run/user/<euid>, not to whatever was set before. The error_code overload
        // of remove_all reports failures instead of throwing, so the destructor never throws.
        SharedMemoryBlock::SetRuntimeFolder("/run/user/" + std::to_string(geteuid()));
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The objects live in the user's runtime folder only when no one else can have named
// anything there; otherwise in /dev/shm under a name that carries the user.
TEST(SharedMemoryBlock, RuntimeFolderOnlyWhenOwnerOnly) {
    // mode is the runtime folder's permission bits, asLink reaches the folder through a symbolic
    // link, and inRuntimeFolder says where PathOf must place the object.
    struct Case {
        mode_t mode;
        bool asLink;
        bool inRuntimeFolder;
    };
    const Case cases[] = {
        {0700, false, true},
        {0755, false, false},
        {0770, false, false},
        {0700, true, false},  // a link could be turned elsewhere
    };
    for (const Case& c : cases) {
        RuntimeFolder runtime(c.mode);
        std::filesystem::path candidate = runtime.path();
        if (c.asLink) {
            // The link sits beside the temporary folder, not in it, so RuntimeFolder's remove_all
            // would not reach it. It is removed at the end of each case.
            candidate = runtime.path().string() + "-link";
            std::filesystem::create_directory_symlink(runtime.path(), candidate);
            SharedMemoryBlock::SetRuntimeFolder(candidate);
        }
        const std::filesystem::path expected =
            c.inRuntimeFolder ? candidate / "VEQ_USB_COM__0"
                              : std::filesystem::path("/dev/shm/VEQ_USB_COM__0.u" + std::to_string(geteuid()));
        EXPECT_EQ(SharedMemoryBlock::PathOf("VEQ_USB_COM__0"), expected) << std::oct << c.mode << " link " << c.asLink;
        if (c.asLink) std::filesystem::remove(candidate);
    }
    RuntimeFolder missing(0700);
    // A folder that does not exist counts as no runtime folder, so the object falls back to
    // /dev/shm.
    SharedMemoryBlock::SetRuntimeFolder(missing.path() / "none");
    EXPECT_EQ(SharedMemoryBlock::PathOf("TZ3_USB_DLL").parent_path(), "/dev/shm");
}

// Another user's object at the /dev/shm name (here one open to everyone, as a squatter
// leaves it) does not keep the user from the block when the runtime folder is there.
TEST(SharedMemoryBlock, SquattedSharedMemoryNameDoesNotMatterWithARuntimeFolder) {
    UniqueName name;
    const std::string squatted = name.Path();
    // O_EXCL fails if anything already has the name, so the test owns what it made.
    const int fd = open(squatted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0) << squatted;
    // fchmod after open, because the umask may have taken bits from the 0666 passed to open.
    fchmod(fd, 0666);
    close(fd);
    std::string error;
    // Under the default setting the name points at the squatted object, which is open to everyone,
    // so it is refused.
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16, {}, &error), nullptr);  // refused there
    {
        RuntimeFolder runtime(0700);
        // With an owner-only runtime folder set, the same name resolves inside that folder, where
        // nothing squats.
        auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16, {}, &error);
        ASSERT_NE(block, nullptr) << error;
        EXPECT_TRUE(block->Created());
        EXPECT_TRUE(std::filesystem::exists(runtime.path() / name.str()));
    }
    // The squatted object was made outside the block's own paths, so it is removed here
    // explicitly.
    unlink(squatted.c_str());
}

// A creator killed half-way through an older library's creation leaves an object of the
// user's own that was never sized or never marked ready: the next opener makes it afresh
// instead of failing, and a mutex made over it works. Someone else's object is left alone.
TEST(SharedMemoryBlock, HalfMadeObjectOfTheUserIsMadeAfresh) {
    // size and mode describe the object left behind. recovered says whether OpenOrCreate must make
    // it afresh or refuse it and leave it in place.
    struct Case {
        const char* name;
        off_t size;
        mode_t mode;
        bool recovered;
    };
    // 64 + 8 = 72 bytes: the size the "sized, never marked ready" case gives an object meant for
    // an 8-byte block.
    const off_t fullSize = 64 + static_cast<off_t>(sizeof(uint64_t));
    const Case cases[] = {
        {"never sized", 0, 0600, true},
        {"sized, never marked ready", fullSize, 0600, true},
        {"never sized, open to others", 0, 0666, false},
    };
    for (const Case& c : cases) {
        UniqueName name;
        const int fd = open(name.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name.Path();
        // ftruncate sets the size the killed creator reached. The fchmod after it undoes any
        // umask, as the 0666 case needs.
        ASSERT_EQ(ftruncate(fd, c.size), 0);
        fchmod(fd, c.mode);
        close(fd);
        std::string error;
        int initialised = 0;
        auto block = SharedMemoryBlock::OpenOrCreate(
            name.str(), sizeof(uint64_t), [&](uint8_t* data, std::size_t) { data[0] = 0x42, ++initialised; }, &error);
        if (!c.recovered) {
            EXPECT_EQ(block, nullptr) << c.name;
            // The object open to others must be left in place, not deleted.
            EXPECT_TRUE(std::filesystem::exists(name.Path())) << c.name;
            continue;
        }
        ASSERT_NE(block, nullptr) << c.name << ": " << error;
        EXPECT_TRUE(block->Created()) << c.name;
        EXPECT_EQ(initialised, 1) << c.name;
        EXPECT_EQ(block->Data()[0], 0x42) << c.name;
    }

    UniqueName mutexName;
    // An empty, owner-only object at the mutex's name, as a creator killed before sizing would
    // leave it. The mutex must still be made over it and work.
    const int fd = open(mutexName.Path().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    auto mutex = NamedMutex::OpenOrCreate(mutexName.str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Lock(100), LockResult::Acquired);
    EXPECT_TRUE(mutex->Unlock());
}

TEST(NamedMutex, TimesOutWhileAnotherProcessHoldsIt) {
    UniqueName name;
    auto mutex = NamedMutex::OpenOrCreate(name.str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(mutex->Lock(1000), LockResult::Acquired);
    const pid_t child = Spawn([&] {
        auto other = NamedMutex::OpenOrCreate(name.str());
        // The parent holds the mutex, so the child's 20 ms lock must time out. The child exits 0
        // only if it does.
        return other != nullptr && other->Lock(20) == LockResult::Timeout ? 0 : 1;
    });
    EXPECT_EQ(Reap(child), 0);
    EXPECT_TRUE(mutex->Unlock());
}

// A holder killed with the mutex held leaves it abandoned: the next locker owns it and
// is told so once; after that it is an ordinary mutex again.
TEST(NamedMutex, HolderKilledLeavesItAbandonedOnce) {
    UniqueName name;
    auto mutex = NamedMutex::OpenOrCreate(name.str());
    ASSERT_NE(mutex, nullptr);
    // The pipe makes the parent wait until the child really holds the mutex, so the kill always
    // lands while it is held.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = Spawn([&] {
        auto other = NamedMutex::OpenOrCreate(name.str());
        if (other == nullptr || other->Lock(1000) != LockResult::Acquired) return 1;
        const char byte = 1;
        [[maybe_unused]] auto written = write(ready[1], &byte, 1);
        // pause keeps the child holding the mutex until SIGKILL ends it. It never returns
        // normally.
        pause();
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(holder, SIGKILL);
    EXPECT_EQ(Reap(holder), 128 + SIGKILL);
    close(ready[0]);
    close(ready[1]);

    // The first lock after the holder died reports Abandoned but still owns the mutex, so the
    // Unlock must succeed. The lock after that is an ordinary Acquired.
    EXPECT_EQ(mutex->Lock(1000), LockResult::Abandoned);
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_EQ(mutex->Lock(1000), LockResult::Acquired);
    EXPECT_TRUE(mutex->Unlock());
}

TEST(NamedMutex, SerialisesProcessesAndLetsItsHolderLockAgain) {
    UniqueName mutexName;
    UniqueName counterName;
    auto mutex = NamedMutex::OpenOrCreate(mutexName.str());
    auto counter = SharedMemoryBlock::OpenOrCreate(counterName.str(), sizeof(uint32_t));
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(counter, nullptr);
    constexpr int kRounds = 2000;
    // A read, a pause and a write back: without the mutex, increments get lost.
    auto work = [&] {
        // volatile makes each round read and write the shared word itself, so the pause between
        // read and write stays a real window.
        auto* value = reinterpret_cast<volatile uint32_t*>(counter->Data());
        for (int i = 0; i < kRounds; ++i) {
            if (mutex->Lock(5000) != LockResult::Acquired) return 1;
            const uint32_t seen = *value;
            // Yielding every hundredth round, between the read and the write, gives the other
            // process a chance to slip in if the mutex did not exclude it.
            if (i % 100 == 0) std::this_thread::yield();
            *value = seen + 1;
            if (!mutex->Unlock()) return 1;
        }
        return 0;
    };
    const pid_t child = Spawn(work);
    EXPECT_EQ(work(), 0);
    EXPECT_EQ(Reap(child), 0);
    // Two processes run 2000 rounds each, so 4000 is expected. Any lost increment leaves the count
    // short.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(counter->Data()), 2u * kRounds);

    ASSERT_EQ(mutex->Lock(100), LockResult::Acquired);
    // The holder may lock again without blocking.
    EXPECT_EQ(mutex->Lock(100), LockResult::Acquired);
    EXPECT_TRUE(mutex->Unlock());
    bool otherThreadCouldUnlock = true;
    // Unlock from a thread that does not hold the mutex must fail. The holder still holds one
    // level, which the last Unlock releases.
    std::thread([&] { otherThreadCouldUnlock = mutex->Unlock(); }).join();
    EXPECT_FALSE(otherThreadCouldUnlock);
    EXPECT_TRUE(mutex->Unlock());
}

// In a host that closed its standard input the next descriptor made is 0, which as an
// event handle is NULL: the library's event is never one of the three standard
// descriptors, and no program the host starts inherits it.
TEST(HostEvent, NeverAStandardDescriptorAndClosedOnExec) {
    // Descriptor 0 stays free for the whole test, so any descriptor Create makes without care
    // would land on 0.
    const tz3test::StandardInputClosed daemon;
    ASSERT_TRUE(daemon.Free());
    const std::set<int> before = tz3test::OpenDescriptors();
    auto event = platform::HostEvent::Create();
    ASSERT_NE(event, nullptr);
    ASSERT_NE(event->AsHandle(), nullptr);
    // The handle carries the descriptor number. For example, 3 passes and 0, 1 or 2 fail.
    EXPECT_GT(reinterpret_cast<intptr_t>(event->AsHandle()), 2);
    // Create must not have left anything at descriptor 0 either.
    EXPECT_TRUE(daemon.Free());
    UniqueName name;
    auto mutex = NamedMutex::OpenOrCreate(name.str());
    ASSERT_NE(mutex, nullptr);
    // The named mutex opened above is covered too. Every descriptor made since the snapshot must
    // be close-on-exec.
    EXPECT_EQ(tz3test::NewWithoutCloseOnExec(before), std::set<int>{});
    EXPECT_FALSE(event->Wait(0));
    EXPECT_TRUE(event->Signal());
    EXPECT_TRUE(event->Wait(1000));
    // The Wait(1000) took the signal, so the event is unsignalled again.
    EXPECT_FALSE(event->Wait(0));
}

TEST(ThreadPriority, RaisesTheCallingThreadOrSaysWhyNot) {
    // Runs in a thread of its own, so a raised priority does not stay with the test's main thread.
    std::thread([] {
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        const int result = platform::RaiseCurrentThreadPriority();
        const int after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (result == 0) {
            // On success the nice value drops by 2 but not below -20. For example, 0 becomes -2
            // and -19 becomes -20.
            EXPECT_EQ(after, std::max(before - 2, -20));
        } else {
            // On failure the call returns the errno value, and the thread's nice value must be
            // unchanged.
            EXPECT_TRUE(result == EACCES || result == EPERM) << result;
            EXPECT_EQ(after, before);
        }
    }).join();
}

struct FolderCase {
    // For each variable, nullptr means unset and "" means set but empty.
    const char* overrideValue;
    const char* xdg;
    const char* home;
    std::string expected;
    // expected is the folder ChooseUserDataFolder must return; passedOver is described by the
    // trailing comment below.
    std::vector<std::string> passedOver;  // with their reasons, in the order tried
};

std::string UserDatabaseHome() {
    const passwd* entry = getpwuid(geteuid());
    // The home from the user database for the effective uid, or "" when there is no entry.
    return entry != nullptr ? entry->pw_dir : "";
}

// Without HOME the home comes from the user database, and a base that everyone may
// write (where anyone could make the folder first) is passed over, with its reason.
TEST(UserDataFolder, OverrideThenXdgThenHomeNeverUnderAWorldWritableFolder) {
    // The folder expected whenever HOME gives nothing usable.
    const std::string own = UserDatabaseHome() + "/.local/share/veq";
    const std::string tmp = "lies under /tmp, which everyone may change";
    // Traced: a non-empty override is used as it stands, with no "veq" added. An empty override
    // falls to XDG_DATA_HOME plus "veq". An unset or empty XDG falls to HOME/.local/share/veq. An
    // unset or empty HOME falls to the database home, with nothing listed as passed over.
    const FolderCase cases[] = {
        {"/data/dir", "/xdg", "/home/u", "/data/dir", {}},
        {"", "/xdg", "/home/u", "/xdg/veq", {}},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/veq", {}},
        {nullptr, "", "/home/u", "/home/u/.local/share/veq", {}},
        {nullptr,
         "relative/xdg",
         "/home/u",
         "/home/u/.local/share/veq",
         {"$XDG_DATA_HOME (relative/xdg): is not an absolute path"}},
        {nullptr, nullptr, nullptr, own, {}},
        {nullptr, nullptr, "", own, {}},
        {nullptr, nullptr, "relative", own, {"$HOME/.local/share: HOME is not an absolute path"}},
        {nullptr, nullptr, "/tmp", own, {"$HOME/.local/share (/tmp/.local/share): " + tmp}},
        {nullptr, "/tmp/xdg", "/home/u", "/home/u/.local/share/veq", {"$XDG_DATA_HOME (/tmp/xdg): " + tmp}},
    };
    auto set = [](const char* variable, const char* value) {
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
    };
    // Saved so HOME can be put back after the cases change it.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    for (const FolderCase& c : cases) {
        set("TZ3_TEST_DATA_DIR", c.overrideValue);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        const platform::DataFolderChoice choice = platform::ChooseUserDataFolder("veq", "TZ3_TEST_DATA_DIR");
        const std::string where = c.expected + " (HOME " + (c.home != nullptr ? c.home : "unset") + ")";
        EXPECT_EQ(choice.folder, std::filesystem::path(c.expected)) << where;
        EXPECT_EQ(choice.passedOver, c.passedOver) << where;
        // UserDataFolder must agree with the folder that the fuller choice reports.
        EXPECT_EQ(platform::UserDataFolder("veq", "TZ3_TEST_DATA_DIR"), choice.folder) << where;
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tz3folder-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are given back first, so remove_all can enter folders a case left closed.
        // Errors are swallowed, so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A settings folder is used only when no one but the user can change it or what lies in it.
TEST(PrivateFolder, RefusesAFolderOthersCouldChange) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> make;  // gives the folder to open
        // make gives the folder to open. refusal is nullptr when Open must succeed, or else a
        // fragment that must appear in the reason.
        const char* refusal;  // nullptr: opened
    };
    using std::filesystem::path;
    const Case cases[] = {
        {"missing, made owner-only", [](const path& t) { return t / "a" / "veq"; }, nullptr},
        {"writable by others",
         [](const path& t) {
             std::filesystem::create_directory(t / "veq");
             chmod((t / "veq").c_str(), 0777);
             return t / "veq";
         },
         "may be written by others"},
        {"writable by the group",
         [](const path& t) {
             std::filesystem::create_directory(t / "veq");
             chmod((t / "veq").c_str(), 0770);
             return t / "veq";
         },
         "may be written by others"},
        {"under a folder everyone may change",
         [](const path& t) {
             std::filesystem::create_directories(t / "open" / "veq");
             // Only the parent is opened to everyone. The refusal must come from the path above
             // the folder, not the folder itself.
             chmod((t / "open").c_str(), 0777);
             return t / "open" / "veq";
         },
         "which everyone may change"},
        {"a plain file", [](const path& t) { std::ofstream(t / "veq") << "x"; return t / "veq"; }, "Not a directory"},
        {"reached through a link of the user's",
         [](const path& t) {
             std::filesystem::create_directory(t / "real");
             // A link of the user's to an owner-made folder is accepted.
             std::filesystem::create_directory_symlink(t / "real", t / "veq");
             return t / "veq";
         },
         nullptr},
    };
    for (const Case& c : cases) {
        TempDir top;
        const path folder = c.make(top.path());
        // Taken before Open, so only folders that Open made itself are checked for mode 0700.
        const bool existed = std::filesystem::exists(folder);
        std::string why;
        auto opened = platform::PrivateFolder::Open(folder, &why);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(opened.has_value()) << c.name << ": " << why;
            struct stat st{};
            ASSERT_EQ(stat(folder.c_str(), &st), 0);
            if (!existed) {
                EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
            }
        } else {
            EXPECT_FALSE(opened.has_value()) << c.name;
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.name << ": " << why;
        }
    }
}

TEST(PrivateFolder, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    TempDir top;
    std::filesystem::create_directory(top.path() / "veq");
    // The folder is owner-only; only its owner is wrong, and that alone must refuse it.
    chmod((top.path() / "veq").c_str(), 0700);
    ASSERT_EQ(chown((top.path() / "veq").c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_FALSE(platform::PrivateFolder::Open(top.path() / "veq", &why).has_value());
    EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
}

}  // namespace
