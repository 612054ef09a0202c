// A fresh open that fails half-way leaves no half-open record behind.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <sys/stat.h>
#endif

#include <filesystem>

#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "protocol/error_words.h"
#include "tests/usblib/command/scripted_camera_fixture.h"
#include "usblib/frame/open_cam.h"

namespace {

using tz3test::ScriptedCamera;

#if defined(_WIN32)
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
        count += thread.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

// The mutex's name taken by an object of another kind: the system refuses the mutex.
class MutexNameBlocked {
public:
    explicit MutexNameBlocked(const std::string& name) : event_(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {
        EXPECT_NE(event_, nullptr);
    }
    void Free() {
        if (event_ != nullptr) CloseHandle(event_);
        event_ = nullptr;
    }
    ~MutexNameBlocked() { Free(); }

private:
    HANDLE event_;
};
#else
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The mutex's object open to other users: the library refuses it.
class MutexNameBlocked {
public:
    explicit MutexNameBlocked(const std::string& name) : path_(platform::SharedMemoryBlock::PathOf(name).string()) {
        EXPECT_NE(platform::NamedMutex::OpenOrCreate(name), nullptr);
        EXPECT_EQ(chmod(path_.c_str(), 0666), 0);
    }
    void Free() { EXPECT_EQ(chmod(path_.c_str(), 0600), 0); }

private:
    std::string path_;
};
#endif

using FailedOpen = ScriptedCamera;

// The device mutex cannot be had: the open fails
// after its thread was started and the record counted, and undoes all of it.
TEST_F(FailedOpen, LeavesNeitherRecordNorThread) {
    MutexNameBlocked blocked(tz3usb::DeviceMutexName(3, tz3test::OwnBusKey()));
    const std::size_t threadsBefore = ThreadsOfThisProcess();

    void* handle = nullptr;
    EXPECT_EQ(Open_Cam(3, &handle), protocol::usb::kOpenOrMutex);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ThreadsOfThisProcess(), threadsBefore);
    tz3usb::DeviceEntry& record = tz3usb::DeviceTable()[3];
    EXPECT_EQ(record.UsbDevice, nullptr);
    EXPECT_EQ(record.available.load(), 0u);
    EXPECT_EQ(record.thread_running.load(), 0u);
    // A second try is a fresh open again, not a reopen of a record taken for open.
    EXPECT_EQ(Open_Cam(3, &handle), protocol::usb::kOpenOrMutex);
    EXPECT_EQ(handle, nullptr);

    blocked.Free();
    ASSERT_EQ(Open_Cam(3, &handle), 0u);
    uint8_t command[5] = {0x10, 0x01, 0x05, 0x00, 0x00};
    uint8_t response[23] = {};
    EXPECT_EQ(Control_Command(handle, command, 5, response, sizeof response), 0u);
    EXPECT_EQ(Close_Cam(&handle), 0u);
}

}  // namespace
