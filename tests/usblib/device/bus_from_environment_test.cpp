// The process's choice of bus from TZ3_USB_SIM.
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/error_words.h"
#include "tests/usblib/device/sim_test_support.h"
#include "usblib/device/usb_bus.h"

namespace {

using simtest::ErrorWordOf;
using simtest::RangeTelegram;
namespace code = protocol::code;

class BusFromEnvironment : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("TZ3_USB_SIM"); }
    std::unique_ptr<usbdev::UsbBus> Make(const char* value, std::string* error) {
        if (value == nullptr) {
            ::unsetenv("TZ3_USB_SIM");
        } else {
            ::setenv("TZ3_USB_SIM", value, 1);
        }
        return usbdev::MakeBusFromEnvironment(error);
    }
};

TEST_F(BusFromEnvironment, SettingsChooseTheBus) {
    const struct {
        const char* value;
        const char* name;
        int cameras;
        const char* error;  // part of the error text; empty for none
    } cases[] = {
        {"", "emulated", 1, ""},
        {"1", "emulated", 1, ""},
        {"cameras=3", "emulated", 3, ""},
        {"cameras=2,speed=9", "emulated", 0, "unknown key \"speed\""},
        {"timing=warp", "emulated", 0, "timing"},
    };
    for (const auto& c : cases) {
#if defined(_WIN32)
        // Windows' C runtime cannot hold a variable set to "": setting it removes it.
        if (*c.value == '\0') continue;
#endif
        std::string error;
        auto bus = Make(c.value, &error);
        ASSERT_NE(bus, nullptr);
        EXPECT_EQ(bus->Name(), c.name) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(bus->PresentDeviceCount(), c.cameras) << (c.value ? c.value : "(unset)");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.empty(), *c.error == '\0') << error;
        if (c.cameras == 0) {
            EXPECT_EQ(bus->Open(0), nullptr);
        }
    }
}

TEST_F(BusFromEnvironment, UnsetMeansRealUsb) {
    // What real USB finds depends on the machine; only the choice is this layer's.
#if defined(_WIN32)
    EXPECT_EQ(Make(nullptr, nullptr)->Name(), "WinUSB");
#else
    EXPECT_EQ(Make(nullptr, nullptr)->Name(), "libusb");
#endif
}

TEST_F(BusFromEnvironment, OneProcessKeepsTheSameCamerasForTheSameSettings) {
    auto talkTo = [](usbdev::UsbBus& bus) {
        usbdev::UsbDeviceObject device(bus);
        EXPECT_TRUE(device.Open(0));
        const auto answer = simtest::Exchange(device, RangeTelegram(code::OPENGREXO, 0, 0));
        EXPECT_FALSE(answer.empty());
        return ErrorWordOf(answer);
    };
    auto first = Make("serial=77", nullptr);
    EXPECT_EQ(talkTo(*first), 0u);
    first.reset();
    auto again = Make("serial=77", nullptr);
    EXPECT_EQ(talkTo(*again), protocol::firmware::kAlreadyOpen) << "the same camera, still open for update";
    auto other = Make("serial=78", nullptr);
    EXPECT_EQ(talkTo(*other), 0u) << "other settings, other cameras";
}

}  // namespace
