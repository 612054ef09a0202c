// The update and hardware version commands when no camera is connected: every
// telegram is refused with 0xA0114007 before the library is called, so the engine's
// reports, lamps and waits show without any library at all. Waits run in virtual time.
// The packet is the built-in one as a real packet would carry it: the build's stand-in
// is refused for a camera that is not emulated before anything is sent.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/firmware/embedded_packet.h"
#include "tests/programmer/engine/recording_view.h"
#include "tests/programmer/firmware/unmarked_packet.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;

const std::string kNotInitialized =
    "Error programming device Main uC: Application error a0114007 at device 'Programmer': The called module is not "
    "initialized.";

class WithoutCamera : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    RecordingView view;
    CameraConnection connection;  // no library bound, connected 0
    ImageStagingArea staging;
};

// A run with nothing to program would only restart the camera and claim success.
TEST_F(WithoutCamera, RunWithoutSlotsIsRefusedWithRedLamps) {
    std::vector<uint8_t> none;
    ProgrammerLogic logic(view, connection, staging, none);
    logic.ProgramCamera();
    EXPECT_EQ(LogLines(logic.messageLog),
              (Lines{"Start programming ...", "", "Update refused: the update packet cannot be used: no update packet has been loaded.",
                     "Nothing was written to the camera."}));
    EXPECT_EQ(logic.updateSucceeded, 0u);
    EXPECT_EQ(logic.slotState, (std::array<uint32_t, 3>{0x8000, 0x8000, 0x8000}));
    EXPECT_EQ(view.programButton, (std::vector<bool>{false, true}));
    EXPECT_EQ(clock.SleptTotal(), 0u);
}

TEST_F(WithoutCamera, EraseFailsAtTheFirstTelegramAndEndsTheRun) {
    ProgrammerLogic logic(view, connection, staging, UnmarkedEmbeddedPacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.updateSucceeded = 0;
    logic.ProgramCamera();
    EXPECT_EQ(LogLines(logic.messageLog), (Lines{"Start programming ...", "", kNotInitialized, "Erasing Orvik failed!"}));
    EXPECT_EQ(logic.slotState, (std::array<uint32_t, 3>{0x8000, 0, 0}));
    EXPECT_EQ(view.slotStates.back(), (std::pair<int, uint32_t>{0, 0x8000}));
    EXPECT_EQ(logic.operationResult, 0u);
    EXPECT_EQ(logic.updateSucceeded, 0u);
    EXPECT_EQ(view.programButton, (std::vector<bool>{false, true}));
    EXPECT_EQ(clock.SleptTotal(), 0u);
}

TEST_F(WithoutCamera, SlotFailureReportsItsDeviceAndResult) {
    ProgrammerLogic logic(view, connection, staging, UnmarkedEmbeddedPacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    const uint32_t expected[] = {0xA0004011, 0xA0004012, 0xA0004013};
    for (int slot = 0; slot < 3; ++slot) {
        ClearText(logic.messageLog);
        logic.ProgramSlot(slot);
        EXPECT_EQ(logic.operationResult, expected[slot]);
        EXPECT_EQ(logic.slotState[slot], 0x8000u);
        const std::string device = kDeviceNames[slot];
        ASSERT_EQ(logic.messageLog.Count(), 2u);
        EXPECT_EQ(logic.messageLog.Items()[1].substr(0, 26 + device.size()), "Error programming device " + device + ":");
    }
}

TEST_F(WithoutCamera, HardwareVersionCommands) {
    ProgrammerLogic logic(view, connection, staging, UnmarkedEmbeddedPacket());
    logic.hwVersionNumber = 1000;
    logic.hwVersionWord = 3;
    // The write refuses before sending anything; the read goes on and fails at its
    // first telegram. The refusal leaves its line open, the report's "\n" ends it.
    EXPECT_FALSE(logic.ProgramHardwareVersions());
    EXPECT_FALSE(logic.OnCommand(1166));
    EXPECT_TRUE(logic.OnCommand(1158));
    EXPECT_EQ(LogLines(logic.messageLog), (Lines{"Please connect camera to USB interface!", kNotInitialized}));
    EXPECT_EQ(logic.hwVersionNumber, 1000u);
    EXPECT_EQ(logic.hwVersionWord, 3u);
    EXPECT_TRUE(view.slotStates.empty());
}

}  // namespace
}  // namespace vrdmon::test
