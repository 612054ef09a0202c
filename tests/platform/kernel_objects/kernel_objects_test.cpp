// The POSIX kernel objects: named shared memory and named mutexes shared between
// processes of one user, events, thread priority and the per-user data folder.
#include <gtest/gtest.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "platform/thread_priority.h"
#include "platform/user_data_folder.h"

namespace {

using platform::NamedMutex;
using platform::SharedMemoryBlock;
using LockResult = NamedMutex::LockResult;

// A name no other test process uses, removed again when the test ends.
class UniqueName {
public:
    UniqueName() {
        static std::atomic<int> counter{0};
        name_ = "tz3test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }
    ~UniqueName() { shm_unlink(SharedMemoryBlock::SystemName(name_).c_str()); }
    const std::string& str() const { return name_; }
    std::string Path() const { return "/dev/shm" + SharedMemoryBlock::SystemName(name_); }

private:
    std::string name_;
};

// Runs `body` in a child process and returns its exit status (or 128 + signal).
template <typename Body>
pid_t Spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SharedMemoryBlock, CreatorInitialisesOnceAndOthersShareTheBytes) {
    UniqueName name;
    int initialised = 0;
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
    first->Data()[7] = 42;
    EXPECT_EQ(second->Data()[7], 42);
}

TEST(SharedMemoryBlock, CreatedOwnerOnly) {
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    struct stat st{};
    ASSERT_EQ(stat(name.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(SharedMemoryBlock, RefusesAnotherSizeAndAnObjectOpenToOthers) {
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    std::string error;
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 32, {}, &error), nullptr);
    EXPECT_NE(error.find("size"), std::string::npos) << error;

    ASSERT_EQ(chmod(name.Path().c_str(), 0666), 0);
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16, {}, &error), nullptr);
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST(SharedMemoryBlock, RefusesAnObjectOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the object away";
    UniqueName name;
    auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 16);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(chown(name.Path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name.str(), 16), nullptr);
}

// Several processes start at once; exactly one creates, and no one sees the block
// before its creator has finished initialising it (the creator is slow on purpose).
TEST(SharedMemoryBlock, RacingOpenersSeeOnlyAnInitialisedBlock) {
    UniqueName name;
    constexpr int kProcesses = 6;
    constexpr uint8_t kMagic = 0x5A;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.push_back(Spawn([&] {
            bool created = false;
            auto block = SharedMemoryBlock::OpenOrCreate(name.str(), 64, [&](uint8_t* data, std::size_t size) {
                created = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                std::memset(data, kMagic, size);
            });
            if (block == nullptr) return 3;
            if (block->Data()[63] != kMagic) return 1;
            return created ? 2 : 0;
        }));
    }
    int creators = 0;
    for (pid_t child : children) {
        const int status = Reap(child);
        EXPECT_TRUE(status == 0 || status == 2) << "child status " << status;
        creators += status == 2 ? 1 : 0;
    }
    EXPECT_EQ(creators, 1);
}

TEST(SharedMemoryBlock, UnlinkedNameIsCreatedAfresh) {
    UniqueName name;
    auto old = SharedMemoryBlock::OpenOrCreate(name.str(), 8);
    ASSERT_NE(old, nullptr);
    old->Data()[0] = 9;
    old->Unlink();
    auto fresh = SharedMemoryBlock::OpenOrCreate(name.str(), 8);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->Created());
    EXPECT_EQ(fresh->Data()[0], 0);
    EXPECT_EQ(old->Data()[0], 9);  // the old mapping stays usable
}

TEST(NamedMutex, TimesOutWhileAnotherProcessHoldsIt) {
    UniqueName name;
    auto mutex = NamedMutex::OpenOrCreate(name.str());
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(mutex->Lock(1000), LockResult::Acquired);
    const pid_t child = Spawn([&] {
        auto other = NamedMutex::OpenOrCreate(name.str());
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
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = Spawn([&] {
        auto other = NamedMutex::OpenOrCreate(name.str());
        if (other == nullptr || other->Lock(1000) != LockResult::Acquired) return 1;
        const char byte = 1;
        [[maybe_unused]] auto written = write(ready[1], &byte, 1);
        pause();
        return 0;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    kill(holder, SIGKILL);
    EXPECT_EQ(Reap(holder), 128 + SIGKILL);
    close(ready[0]);
    close(ready[1]);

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
        auto* value = reinterpret_cast<volatile uint32_t*>(counter->Data());
        for (int i = 0; i < kRounds; ++i) {
            if (mutex->Lock(5000) != LockResult::Acquired) return 1;
            const uint32_t seen = *value;
            if (i % 100 == 0) std::this_thread::yield();
            *value = seen + 1;
            if (!mutex->Unlock()) return 1;
        }
        return 0;
    };
    const pid_t child = Spawn(work);
    EXPECT_EQ(work(), 0);
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(counter->Data()), 2u * kRounds);

    ASSERT_EQ(mutex->Lock(100), LockResult::Acquired);
    EXPECT_EQ(mutex->Lock(100), LockResult::Acquired);
    EXPECT_TRUE(mutex->Unlock());
    bool otherThreadCouldUnlock = true;
    std::thread([&] { otherThreadCouldUnlock = mutex->Unlock(); }).join();
    EXPECT_FALSE(otherThreadCouldUnlock);
    EXPECT_TRUE(mutex->Unlock());
}

TEST(Event, ResetModesAndWaitForTheFirstOfTwo) {
    using platform::Event;
    using platform::WaitResult;
    Event manual(Event::Reset::Manual);
    Event automatic(Event::Reset::Auto);
    EXPECT_EQ(manual.Wait(0), WaitResult::Timeout);
    manual.Set();
    automatic.Set();
    EXPECT_EQ(manual.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(manual.Wait(0), WaitResult::Signalled);  // stays set
    EXPECT_EQ(automatic.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(automatic.Wait(0), WaitResult::Timeout);  // consumed

    Event first(Event::Reset::Auto);
    Event second(Event::Reset::Auto);
    EXPECT_EQ(Event::WaitAny(first, second, 5), -1);
    first.Set();
    second.Set();
    EXPECT_EQ(Event::WaitAny(first, second, 0), 0);  // both set: the first wins
    EXPECT_EQ(Event::WaitAny(first, second, 0), 1);
    std::thread setter([&] { second.Set(); });
    EXPECT_EQ(Event::WaitAny(first, second), 1);
    setter.join();
}

TEST(ThreadPriority, RaisesTheCallingThreadOrSaysWhyNot) {
    std::thread([] {
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        const int result = platform::RaiseCurrentThreadPriority();
        const int after = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        if (result == 0) {
            EXPECT_EQ(after, std::max(before - 2, -20));
        } else {
            EXPECT_TRUE(result == EACCES || result == EPERM) << result;
            EXPECT_EQ(after, before);
        }
    }).join();
}

struct FolderCase {
    const char* overrideValue;
    const char* xdg;
    const char* home;
    const char* expected;
};

TEST(UserDataFolder, OverrideThenXdgThenHome) {
    const FolderCase cases[] = {
        {"/data/dir", "/xdg", "/home/u", "/data/dir"},
        {"", "/xdg", "/home/u", "/xdg/veq"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/veq"},
        {nullptr, "", "/home/u", "/home/u/.local/share/veq"},
    };
    auto set = [](const char* variable, const char* value) {
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
    };
    for (const FolderCase& c : cases) {
        set("TZ3_TEST_DATA_DIR", c.overrideValue);
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        EXPECT_EQ(platform::UserDataFolder("veq", "TZ3_TEST_DATA_DIR"), std::filesystem::path(c.expected))
            << c.expected;
    }
}

}  // namespace

// Each event wakes only its own waiters, so a wait for the first of two has to be found by
// a Set of either event; a lost wake-up leaves a thread below waiting for ever.
TEST(Event, EverySetReachesTheThreadWaitingForEitherOfTwo) {
    using platform::Event;
    constexpr int kRounds = 2000;
    Event ping[2] = {Event(Event::Reset::Auto), Event(Event::Reset::Auto)};
    Event pong(Event::Reset::Auto);
    std::vector<int> woken;
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            woken.push_back(Event::WaitAny(ping[0], ping[1]));
            pong.Set();
        }
    });
    std::vector<int> set;
    for (int i = 0; i < kRounds; ++i) {
        set.push_back((i / 3) % 2);
        ping[set.back()].Set();
        pong.Wait();
    }
    waiter.join();
    EXPECT_EQ(woken, set);
    EXPECT_FALSE(ping[0].IsSet());
    EXPECT_FALSE(ping[1].IsSet());
}

TEST(Event, ManualSetReleasesEveryKindOfWaiter) {
    using platform::Event;
    Event gate(Event::Reset::Manual);
    Event never(Event::Reset::Manual);
    std::atomic<int> waiting{0};
    std::vector<int> results(3, -2);
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] { ++waiting; results[0] = gate.Wait() == platform::WaitResult::Signalled ? 0 : -1; });
    waiters.emplace_back([&] { ++waiting; results[1] = Event::WaitAny(never, gate); });
    waiters.emplace_back([&] { ++waiting; results[2] = Event::WaitAny(gate, never); });
    while (waiting.load() < 3) std::this_thread::yield();
    gate.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(results, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(gate.IsSet());
}
