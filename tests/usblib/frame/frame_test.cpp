// Load and unload, the device table, open and close, through the library's exports
// against the emulated camera.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_memory.h"
#include "protocol/error_words.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The unload joins no thread (the loader may hold its lock): a thread has signalled its
// end when the unload returns and is gone moments later. Waits for the count with a
// bound far above that; a thread that runs on keeps the count up.
bool ThreadsReturnTo(std::size_t count) {
    for (int i = 0; i < 1000 && ThreadsOfThisProcess() != count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ThreadsOfThisProcess() == count;
}

TEST(Frame, AllThirtyTwoRecordsOpenAndDeviceThirtyTwoIsRefused) {
    LibraryHost host("cameras=32,serial=1000");
    ASSERT_TRUE(host.Loaded());
    std::vector<void*> handles(32, nullptr);
    for (uint32_t n = 0; n < 32; ++n) {
        ASSERT_EQ(host.api.Open_Cam(n, &handles[n]), 0u) << n;
        ASSERT_NE(handles[n], nullptr);
    }
    for (uint32_t n = 0; n < 32; ++n) {
        uint32_t serial = 0;
        EXPECT_EQ(host.GetCameraType(handles[n], &serial), 0u) << n;
        EXPECT_EQ(serial, 1000u + n);
    }
    void* refused = reinterpret_cast<void*>(0x99);
    EXPECT_EQ(host.api.Open_Cam(32, &refused), usb::kDeviceNotFound);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(host.Log().find("ERROR "), std::string::npos);
    EXPECT_NE(host.Log().find("Open_Cam_Ext: Invalid device number"), std::string::npos);
    for (void*& handle : handles) {
        EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
        EXPECT_EQ(handle, nullptr);
    }
}

TEST(Frame, SecondOpenSharesTheHandleAndNeedsTwoCloses) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
    void* first = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &first), 0u);
    // The open's image thread writes its first line on its own time; then it waits.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.Log().find("image_thread: Event prepared") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::size_t logBefore = host.Log().size();
    void* second = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &second), 0u);
    EXPECT_EQ(second, first);
    EXPECT_EQ(host.Log().size(), logBefore);  // without a log line

    EXPECT_EQ(host.api.Close_Cam(&second), 0u);
    EXPECT_EQ(second, first);  // not the last close: the caller's variable keeps its value
    EXPECT_NE(host.Log().find("open_cout 1"), std::string::npos);
    EXPECT_EQ(host.GetCameraType(first), 0u);

    EXPECT_EQ(host.api.Close_Cam(&second), 0u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(host.GetCameraType(first), usb::kDeviceNotFound);
    EXPECT_EQ(host.api.Close_Cam(&first), usb::kDeviceNotFound);
    EXPECT_NE(host.Log().find("Close_Cam: Unknown device handle"), std::string::npos);
}

TEST(Frame, ReopenNeedsTheHandleOfThatDevice) {
    LibraryHost host("cameras=3");
    ASSERT_TRUE(host.Loaded());
    void* zero = nullptr;
    void* one = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &zero), 0u);
    ASSERT_EQ(host.api.Open_Cam(1, &one), 0u);
    void* stale = nullptr;
    ASSERT_EQ(host.api.Open_Cam(2, &stale), 0u);
    void* const staleValue = stale;
    ASSERT_EQ(host.api.Close_Cam(&stale), 0u);

    struct Case {
        uint32_t device;
        void* handle;
        uint32_t result;
        const char* line;
    };
    const Case cases[] = {
        {0, zero, 0, "Open_Cam_Ext: reopen, open_count 2"},
        {0, one, usb::kOpenOrMutex, "Open_Cam_Ext: reopen failed, because HANDLE does not match device number"},
        {5, zero, usb::kOpenOrMutex, "Open_Cam_Ext: reopen failed, because HANDLE does not match device number"},
        {2, staleValue, usb::kOpenOrMutex, "Open_Cam_Ext: reopen failed, because device 2 was not opened before"},
    };
    for (const Case& c : cases) {
        void* handle = c.handle;
        EXPECT_EQ(host.api.Open_Cam(c.device, &handle), c.result) << c.line;
        EXPECT_EQ(handle, c.handle);
        EXPECT_NE(host.Log().find(c.line), std::string::npos) << c.line;
    }
    host.api.Close_Cam(&zero);
    host.api.Close_Cam(&zero);
    host.api.Close_Cam(&one);
}

TEST(Frame, OnlyDeviceOneOpenServesEveryHandleTakingExport) {
    LibraryHost host("cameras=2");
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(1, &handle), 0u);
    // The record is set up after the availability check, so even a good open says this.
    EXPECT_NE(host.Log().find("ERROR "), std::string::npos);
    EXPECT_NE(host.Log().find("Check_Device_Availability: No USB Device availiable 1."), std::string::npos);

    const uint32_t times[1] = {300};
    EXPECT_EQ(host.api.Set_Timeouts(handle, times, sizeof times), 0u);
    EXPECT_EQ(host.GetCameraType(handle), 0u);
    uint32_t count = 0;
    EXPECT_EQ(host.api.Get_Generation_Count(handle, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(host.api.Get_Pending_Buffer(handle, &count), 0u);
    EXPECT_EQ(count, 0u);
    uint32_t info[1] = {5};
    uint32_t length = sizeof info;
    EXPECT_EQ(host.api.Driver_Status_Info(handle, info, &length), 0u);
    EXPECT_EQ(info[0], 1u);  // open count
    uint32_t parameters[5] = {};
    EXPECT_EQ(host.api.Get_Transfer_Parameters(handle, parameters, sizeof parameters), 0u);
    EXPECT_EQ(parameters[0], 64u);
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
    EXPECT_NE(host.Log().find("Close_Cam: Image thread close done"), std::string::npos);
}

TEST(Frame, AbsentCameraIsNeitherAvailableNorOpened) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
    EXPECT_EQ(host.api.Check_Device_Availability(0), 0u);
    EXPECT_EQ(host.api.Check_Device_Availability(1), usb::kDeviceNotFound);
    EXPECT_NE(host.Log().find("Check_Device_Availability: Cannot open VEQ Device Interface 1."), std::string::npos);
    void* handle = nullptr;
    EXPECT_EQ(host.api.Open_Cam(1, &handle), usb::kDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(host.Log().find("Open_Cam_Ext: Check_Device_Availability failed 1."), std::string::npos);
}

TEST(Frame, BadEmulatorSettingsAreLoggedAndFindNoCamera) {
    LibraryHost host("cameras=1,no_such_key=3");
    ASSERT_TRUE(host.Loaded());
    EXPECT_NE(host.Log().find("TZ3_USB_SIM"), std::string::npos);
    void* handle = nullptr;
    EXPECT_EQ(host.api.Open_Cam(0, &handle), usb::kDeviceNotFound);
    EXPECT_EQ(handle, nullptr);
}

TEST(Frame, GenerationCountCountsCamerasAndNamesWhatIsMissing) {
    LibraryHost host("cameras=3");
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    uint32_t count = 99;
    EXPECT_EQ(host.api.Get_Generation_Count(handle, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(host.api.Get_Generation_Count(reinterpret_cast<void*>(0x4321), &count), usb::kDeviceNotFound);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(host.Log().find("Get_Generation_Count: Get device failure"), std::string::npos);
    // A null handle finds a free record, which has no device object.
    EXPECT_EQ(host.api.Get_Generation_Count(nullptr, &count), usb::kDeviceNotFound);
    EXPECT_NE(host.Log().find("Get_Generation_Count: no UsbDevice"), std::string::npos);
    host.api.Close_Cam(&handle);
}

// The device mutex is a per-user object named "VEQ_USB_COM_" + "_" + n, owner-only.
TEST(Frame, DeviceMutexIsANamedObjectOfTheUser) {
    LibraryHost host(tz3test::SharedObjectNames{}, "cameras=1");
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
#if defined(_WIN32)
    // A Windows mutex of that name in the session's namespace.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, "VEQ_USB_COM__0");
    EXPECT_NE(mutex, nullptr);
    if (mutex != nullptr) CloseHandle(mutex);
#else
    const std::string path = platform::SharedMemoryBlock::PathOf("VEQ_USB_COM__0").string();
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
#endif
    host.api.Close_Cam(&handle);
}

TEST(Frame, SharedUsageCountsOpenDevices) {
    LibraryHost host(tz3test::SharedObjectNames{}, "cameras=8");
    ASSERT_TRUE(host.Loaded());
    auto usage = platform::SharedMemoryBlock::OpenOrCreate("TZ3_USB_DLL", 1068);
    ASSERT_NE(usage, nullptr);
    const uint8_t* bytes = usage->Data();
    auto word = [&](std::size_t at) { return protocol::ReadU32(bytes + at); };
    EXPECT_GE(word(32), 1u);  // this process has the library loaded
    // The totals are shared with every test program running at the same time; the byte
    // of device 7 only this test touches.
    const uint8_t deviceBefore = bytes[7];
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(7, &handle), 0u);
    EXPECT_GE(word(44), 1u);
    EXPECT_EQ(bytes[7], deviceBefore + 1);
    host.api.Close_Cam(&handle);
    EXPECT_EQ(bytes[7], deviceBefore);
}

// On an emulated bus with a key the same objects carry the key: no process on another
// bus (nor one with real cameras) meets them.
TEST(Frame, BusKeyGivesTheNamedObjectsNamesOfTheirOwn) {
    LibraryHost host("cameras=1");
    ASSERT_TRUE(host.Loaded());
    const std::string key = tz3test::OwnBusKey();
    auto usage = platform::SharedMemoryBlock::OpenOrCreate("TZ3_USB_DLL@" + key, 1068);
    ASSERT_NE(usage, nullptr);
    EXPECT_FALSE(usage->Created()) << "the library made it";
    const uint8_t* bytes = usage->Data();
    EXPECT_EQ(protocol::ReadU32(bytes + 32), 1u) << "no other process is on this bus";
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    EXPECT_EQ(bytes[0], 1u);
    const std::string mutexName = "VEQ_USB_COM__0@" + key;
#if defined(_WIN32)
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, mutexName.c_str());
    EXPECT_NE(mutex, nullptr) << mutexName;
    if (mutex != nullptr) CloseHandle(mutex);
#else
    const std::string path = platform::SharedMemoryBlock::PathOf(mutexName).string();
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
#endif
    host.api.Close_Cam(&handle);
}

TEST(Frame, UnloadClosesEveryOpenDeviceAndEndsItsThreads) {
    const std::size_t threadsBefore = ThreadsOfThisProcess();
    LibraryHost host("cameras=2");
    ASSERT_TRUE(host.Loaded());
    void* zero = nullptr;
    void* one = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &zero), 0u);
    ASSERT_EQ(host.api.Open_Cam(1, &one), 0u);
    ASSERT_EQ(host.api.Open_Cam(1, &one), 0u);  // opened twice: still closed for good
    host.Unload();
    const std::string log = host.Log();
    const auto two = log.find("DLL_PROCESS_DETACH: 2 open Handles found");
    const auto one_left = log.find("DLL_PROCESS_DETACH: 1 open Handles found");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(one_left, std::string::npos);
    EXPECT_LT(two, one_left);
    for (void* handle : {zero, one}) {
        char line[64];
        std::snprintf(line, sizeof line, "Close_Cam: handle %0*" PRIXPTR " closed\r\n",
                      static_cast<int>(2 * sizeof(void*)), reinterpret_cast<uintptr_t>(handle));
        EXPECT_EQ(Count(log, line), 1u) << line;
    }
    EXPECT_NE(log.find("tz3_USB.log logfile log ended"), std::string::npos);
    EXPECT_TRUE(ThreadsReturnTo(threadsBefore)) << ThreadsOfThisProcess() << " threads, " << threadsBefore << " before";
}

}  // namespace
