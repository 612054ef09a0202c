// A fresh open that fails half-way leaves no half-open record behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "protocol/error_words.h"
#include "tests/usblib/command/scripted_camera_fixture.h"

namespace {

using tz3test::ScriptedCamera;

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

using FailedOpen = ScriptedCamera;

// The device mutex cannot be had (its object is open to other users): the open fails
// after its thread was started and the record counted, and undoes all of it.
TEST_F(FailedOpen, LeavesNeitherRecordNorThread) {
    const std::string mutexName = tz3usb::DeviceMutexName(3, tz3test::OwnBusKey());
    const std::string mutexPath = platform::SharedMemoryBlock::PathOf(mutexName).string();
    ASSERT_NE(platform::NamedMutex::OpenOrCreate(mutexName), nullptr);
    ASSERT_EQ(chmod(mutexPath.c_str(), 0666), 0);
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

    ASSERT_EQ(chmod(mutexPath.c_str(), 0600), 0);
    ASSERT_EQ(Open_Cam(3, &handle), 0u);
    uint8_t command[5] = {0x10, 0x01, 0x05, 0x00, 0x00};
    uint8_t response[23] = {};
    EXPECT_EQ(Control_Command(handle, command, 5, response, sizeof response), 0u);
    EXPECT_EQ(Close_Cam(&handle), 0u);
}

}  // namespace
