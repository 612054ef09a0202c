#pragma once
// The library's code linked into the test, loaded with a scripted bus of four cameras
// and a settings folder of its own that logs every kind of line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/usblib/command/scripted_bus.h"
#include "tests/usblib/device/own_bus_key.h"
#include "tests/usblib/exports/library_host.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/library_load.h"
#include "usblib/include/tz3_usb.h"

namespace tz3test {

class ScriptedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        WriteFile(folder_.path() / "TZ3_Usb_param.ini", LibraryHost::kLogEverything);
        WriteFile(folder_.path() / "tz3_USB.log", "");
        ASSERT_TRUE(tz3usb::LibraryLoad(std::make_unique<ScriptedBus>(script_, 4, OwnBusKey()), ""));
    }
    void TearDown() override { tz3usb::LibraryUnload(); }

    void* Open(uint32_t device = 0) {
        void* handle = nullptr;
        EXPECT_EQ(Open_Cam(device, &handle), 0u);
        return handle;
    }
    std::string Log() const { return ReadFile(folder_.path() / "tz3_USB.log"); }
    // Log text written from now on.
    std::size_t LogMark() const { return Log().size(); }
    std::string LogSince(std::size_t mark) const { return Log().substr(mark); }

    CameraScript script_;
    TempFolder folder_;
};

}  // namespace tz3test
