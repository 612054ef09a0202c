// Device numbers are places on the bus: once a camera before it leaves, a camera open
// under one number is named by another. An open of that number meets the camera already
// open and is refused, through the library's exports against two emulated cameras.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/usblib/exports/library_host.h"

namespace {

using tz3test::LibraryHost;
namespace usb = protocol::usb;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
constexpr uint32_t kImageBytes = kWidth * kHeight * 2;

// Image m of a camera, unpacked: pixel i is ((i + 3m) & 0xFFF) * 16, little-endian.
bool IsImage(const std::vector<uint8_t>& image, uint32_t m) {
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint16_t expected = static_cast<uint16_t>(((i + 3 * m) & 0xFFF) * 16);
        if (protocol::ReadU16(image.data() + 2 * i) != expected) return false;
    }
    return true;
}

// The next image of the camera, a new one asked for.
std::vector<uint8_t> NewImage(const LibraryHost& host, void* handle) {
    std::vector<uint8_t> image(kImageBytes);
    const uint32_t result = host.api.Get_Image_Queued(handle, 0, 0, 0, 0, 0, image.data(), kImageBytes);
    EXPECT_EQ(result, 0u);
    return result == 0 ? image : std::vector<uint8_t>{};
}

uint32_t Reboot(const LibraryHost& host, void* handle) {
    uint8_t command[5] = {};
    protocol::WriteU16(command, protocol::code::REBOOT);
    protocol::WriteU16(command + 2, 5);
    uint8_t response[16] = {};
    return host.api.Control_Command(handle, command, sizeof command, response, sizeof response);
}

uint32_t SerialOf(const LibraryHost& host, void* handle) {
    uint32_t serial = 0;
    return host.GetCameraType(handle, &serial) == 0 ? serial : 0;
}

// Opens camera A as device 0 and camera B as device 1.
bool OpenBoth(const LibraryHost& host, void** a, void** b) {
    return host.api.Open_Cam(0, a) == 0 && host.api.Open_Cam(1, b) == 0;
}

TEST(MovedCamera, OpenOfTheNumberItMovedToIsRefusedUntilItIsClosed) {
    // Camera A (serial 500) stays off the bus for the whole test once it restarts.
    LibraryHost host("cameras=2,serial=500,reboot_ms=600000,image=64x48");
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(OpenBoth(host, &a, &b));
    ASSERT_EQ(SerialOf(host, a), 500u);
    ASSERT_EQ(SerialOf(host, b), 501u);
    EXPECT_TRUE(IsImage(NewImage(host, b), 0));

    ASSERT_EQ(Reboot(host, a), 0u);  // A leaves the bus: B is device 0 now
    EXPECT_EQ(host.api.Close_Cam(&a), 0u);
    void* again = nullptr;
    EXPECT_EQ(host.api.Open_Cam(0, &again), usb::kOpenOrMutex);
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(host.Log().find("Open_Cam_Ext: device 0 is camera 501, already open in this process as device 1"),
              std::string::npos)
        << host.Log();

    // B's own record is untouched by the refused open: its commands and images go on.
    EXPECT_EQ(SerialOf(host, b), 501u);
    EXPECT_TRUE(IsImage(NewImage(host, b), 1));

    ASSERT_EQ(host.api.Close_Cam(&b), 0u);
    ASSERT_EQ(host.api.Open_Cam(0, &again), 0u);
    EXPECT_EQ(SerialOf(host, again), 501u);
    EXPECT_TRUE(IsImage(NewImage(host, again), 2));
    EXPECT_EQ(host.api.Close_Cam(&again), 0u);
}

// A check of the number the camera moved away from finds no camera there, and takes the
// handle opened under that number out of service until a check finds a camera at the
// number again: here when the camera that left comes back and the other moves back.
TEST(MovedCamera, CheckOfTheNumberItLeftSuspendsItsHandleUntilACameraIsThereAgain) {
    LibraryHost host("cameras=2,serial=500,reboot_ms=3000,image=64x48");
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_TRUE(OpenBoth(host, &a, &b));

    ASSERT_EQ(Reboot(host, a), 0u);  // A is away for a while: B is device 0
    EXPECT_EQ(host.api.Check_Device_Availability(1), usb::kDeviceNotFound);
    EXPECT_EQ(host.GetCameraType(b), usb::kDeviceNotFound);

    uint32_t check = usb::kDeviceNotFound;
    for (int i = 0; i < 200 && check != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        check = host.api.Check_Device_Availability(1);
    }
    ASSERT_EQ(check, 0u) << "A came back and B is device 1 again";
    EXPECT_EQ(SerialOf(host, b), 501u);
    EXPECT_TRUE(IsImage(NewImage(host, b), 0));
    EXPECT_EQ(host.api.Close_Cam(&b), 0u);
    EXPECT_EQ(host.api.Close_Cam(&a), 0u);
}

}  // namespace
