#pragma once
// A fixture that runs the programmer logic against the real interface library, loaded
// by name, with the emulated camera selected by TZ3_USB_SIM (set before the library is
// loaded), a folder of its own for the camera's memories and its telegram trace, and
// the connection window's start-up done. The engine's fixed waits cost no real time;
// its open loops read real time, as the emulated camera's restart takes real time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "programmer/engine/programmer_logic.h"
#include "tests/programmer/engine/recording_view.h"
#include "tests/programmer/engine/update_expectations.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/usblib/device/own_bus_key.h"

namespace vrdmon::test {

using tz3test::FastForwardClock;

class EmulatedCameraTest : public ::testing::Test {
protected:
    // `extra`: further TZ3_USB_SIM items, each with a leading comma.
    void StartCamera(const std::string& extra = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::path(::testing::TempDir()) / (std::string("engine_e2e_") + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        PrepareFlash();
        const std::string settings =
            tz3test::OnOwnBus("flash=" + dir.string() + ",trace=" + (dir / "trace.txt").string() + extra);
        ::setenv("TZ3_USB_SIM", settings.c_str(), 1);
        ASSERT_EQ(BindInterfaceLibrary(&connection.libraryModule), 0u) << connection.libraryModule.LastError();
        ASSERT_EQ(connection.OpenCamera(0, 0), 0u);
        connection.connected = 1;
        connection.CloseCamera();
    }
    // Called before the camera starts: a test may place memory files of its own.
    virtual void PrepareFlash() {}

    void TearDown() override {
        connection.CloseCamera();
        connection.connected = 0;
        UnbindInterfaceLibrary(&connection.libraryModule);
        ::unsetenv("TZ3_USB_SIM");
    }

    std::vector<std::string> Telegrams() const { return ProgrammerTelegrams(ReadLines((dir / "trace.txt").string())); }
    std::vector<uint8_t> Memory(const char* name) const { return ReadBytes((dir / name).string()); }

    FastForwardClock clock;
    platform::ScopedClock scopedClock{clock};
    std::filesystem::path dir;
    RecordingView view;
    CameraConnection connection;
    ImageStagingArea staging;
};

}  // namespace vrdmon::test
