// The Windows kernel objects behind the platform layer: named file mappings and mutexes
// as the library names them, thread priority, and the folders of the library's files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "platform/thread_priority.h"
#include "platform/user_data_folder.h"

namespace {

using platform::NamedMutex;
using platform::SharedMemoryBlock;
using LockResult = NamedMutex::LockResult;

std::string UniqueName() {
    static std::atomic<int> counter{0};
    return "tz3test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
}

TEST(SharedMemoryBlock, IsANamedMappingThatTheCreatorInitialisesOnce) {
    const std::string name = UniqueName();
    int initialised = 0;
    auto initialise = [&](uint8_t* data, std::size_t size) {
        ++initialised;
        std::memset(data, 0x5A, size);
    };
    auto first = SharedMemoryBlock::OpenOrCreate(name, 1068, initialise);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->Created());
    HANDLE byName = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    EXPECT_NE(byName, nullptr) << "the mapping carries the name as given";
    if (byName != nullptr) CloseHandle(byName);

    auto second = SharedMemoryBlock::OpenOrCreate(name, 1068, initialise);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->Created());
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(second->Data()[1067], 0x5A);
    first->Data()[0] = 7;
    EXPECT_EQ(second->Data()[0], 7);

    // Gone with the last handle: the next open creates it afresh.
    first.reset();
    second.reset();
    auto fresh = SharedMemoryBlock::OpenOrCreate(name, 1068, initialise);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->Created());
}

TEST(SharedMemoryBlock, RefusesABlockOfAnotherSize) {
    const std::string name = UniqueName();
    auto small = SharedMemoryBlock::OpenOrCreate(name, 64);
    ASSERT_NE(small, nullptr);
    std::string error;
    EXPECT_EQ(SharedMemoryBlock::OpenOrCreate(name, 1 << 20, {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(NamedMutex, TimesOutWhileHeldElsewhereAndReportsAnAbandonedMutexOnce) {
    const std::string name = UniqueName();
    auto mutex = NamedMutex::OpenOrCreate(name);
    ASSERT_NE(mutex, nullptr);
    HANDLE byName = OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(byName, nullptr) << "a Windows mutex of the name as given";
    if (byName != nullptr) CloseHandle(byName);

    // Another holder (a thread with a handle of its own) that ends without releasing it.
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        auto own = NamedMutex::OpenOrCreate(name);
        ASSERT_EQ(own->Lock(1000), LockResult::Acquired);
        holding = true;
        while (!release) Sleep(1);
    });
    while (!holding) Sleep(1);
    EXPECT_EQ(mutex->Lock(50), LockResult::Timeout);
    release = true;
    holder.join();
    EXPECT_EQ(mutex->Lock(1000), LockResult::Abandoned);
    EXPECT_EQ(mutex->Lock(0), LockResult::Acquired);  // its holder may lock again
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_FALSE(mutex->Unlock());  // not held any more
}

TEST(ThreadPriority, RaisesTheCallingThreadToTheHighestNormalPriority) {
    std::thread([] {
        EXPECT_EQ(platform::RaiseCurrentThreadPriority(), 0);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    }).join();
}

// The library's files sit in the common application-data folder, a program's own
// records in the user's local one.
TEST(UserDataFolder, OverrideElseTheKnownFolderAsked) {
    using platform::WindowsDataFolder;
    ASSERT_EQ(_putenv_s("TZ3_TEST_FOLDER", "C:\\elsewhere"), 0);
    EXPECT_EQ(platform::UserDataFolder("veq", "TZ3_TEST_FOLDER", WindowsDataFolder::kCommonApplicationData),
              std::filesystem::path("C:\\elsewhere"));
    ASSERT_EQ(_putenv_s("TZ3_TEST_FOLDER", ""), 0);
    const struct {
        WindowsDataFolder asked;
        const char* variable;
    } cases[] = {{WindowsDataFolder::kCommonApplicationData, "ProgramData"},
                 {WindowsDataFolder::kLocalApplicationData, "LOCALAPPDATA"}};
    for (const auto& c : cases) {
        const std::filesystem::path folder = platform::UserDataFolder("veq", "TZ3_TEST_FOLDER", c.asked);
        EXPECT_EQ(folder.filename(), "veq");
        char known[MAX_PATH] = {};
        ASSERT_NE(GetEnvironmentVariableA(c.variable, known, sizeof known), 0u) << c.variable;
        EXPECT_TRUE(std::filesystem::equivalent(folder.parent_path(), known)) << folder << " " << c.variable;
    }
}

TEST(PrivateFolder, OpensPlainFilesInBinaryModeAndRefusesFolders) {
    const std::filesystem::path top = std::filesystem::temp_directory_path() / UniqueName();
    std::string why;
    auto folder = platform::PrivateFolder::Open(top / "veq", &why);
    ASSERT_TRUE(folder.has_value()) << why;
    const int fd = folder->OpenFile("lines.log", O_RDWR | O_APPEND | O_CREAT | O_EXCL, &why);
    ASSERT_GE(fd, 0) << why;
    ASSERT_EQ(_write(fd, "a\r\nb\n", 5), 5);
    _close(fd);
    // Written as given: no CR added before the LF, none taken away.
    EXPECT_EQ(folder->ReadSmallFile("lines.log", 100, &why), std::string("a\r\nb\n"));
    EXPECT_EQ(folder->ReadSmallFile("lines.log", 4, &why), std::nullopt);
    EXPECT_NE(why.find("more than"), std::string::npos) << why;

    std::filesystem::create_directory(top / "veq" / "sub");
    EXPECT_LT(folder->OpenFile("sub", O_RDONLY, &why), 0);
    EXPECT_EQ(why, "is a folder");
    EXPECT_FALSE(folder->Remove("sub", &why));
    EXPECT_TRUE(folder->Remove("lines.log", &why)) << why;
    EXPECT_FALSE(folder->Has("lines.log"));
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
}

}  // namespace
