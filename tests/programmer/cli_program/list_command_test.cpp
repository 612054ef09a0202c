// `vrdmon-cli list` as a technician runs it: the cameras of the emulated bus, and on a
// system without a camera what is looked for.
#include <gtest/gtest.h>

#include <string>

#include "tests/programmer/cli_program/cli_runner.h"

namespace vrdmon::test {
namespace {

TEST(ListCommandTest, ShowsEachEmulatedCameraWithItsSerialAndSpeed) {
    const CliRun run = RunCli("list", "cameras=2,serial=4711");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output,
              "device  bus path   serial     speed\n"
              "0       emulated   4711       high speed\n"
              "1       emulated   4712       high speed\n");
}

#if defined(_WIN32)
// Wine binds no camera to WinUSB: the real bus is empty, and list says what it looks for.
TEST(ListCommandTest, WithoutTheEmulatedBusSearchesWinusbAndNamesWhatItLooksFor) {
    const CliRun run = RunCli("list", "");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("no camera found on the WinUSB bus"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("tz3-camera.inf"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("TZ3_USB_IDS"), std::string::npos) << run.output;
}
#endif

}  // namespace
}  // namespace vrdmon::test
