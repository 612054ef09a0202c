// What only the operator may do stays with the operator: vrdmon, started on an emulated
// camera with the screenshot driver's variable left in its environment, shows its
// windows and waits; it neither presses "Program" nor takes pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/beside_this_program.h"
#include "tests/usblib/device/own_bus_key.h"

namespace {

#if defined(VRDMON) && !defined(_WIN32)
TEST(ShippedVrdmon, TheScreenshotVariableStartsNoUpdate) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "shipped_vrdmon";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "shots");
    // Long enough for the connection, "Program" and the update's first record, had the
    // program pressed it: the variable once made it do all of that within a second.
    const std::string command = "timeout -s KILL 6 env QT_QPA_PLATFORM=offscreen TZ3_USB_SIM='" +
                                tz3test::OnOwnBus("timing=fast,flash=" + (dir / "camera").string()) +
                                "' VRDMON_SCREENSHOT_DIR='" + (dir / "shots").string() + "' VRDMON_DATA_DIR='" +
                                (dir / "data").string() + "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' '" +
                                VRDMON + "' >/dev/null 2>&1";
    std::filesystem::create_directories(dir / "camera");
    const int status = std::system(command.c_str());
    EXPECT_NE(status, 0) << "vrdmon waited for its operator until it was ended";
    EXPECT_TRUE(std::filesystem::is_empty(dir / "shots")) << "no pictures";
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "update-history.jsonl")) << "no update started";
}
#endif

}  // namespace
