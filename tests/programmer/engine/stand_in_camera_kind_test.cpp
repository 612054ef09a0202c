// The build's stand-in packet and the camera it would go to, against the scripted
// stand-in for the interface library, which says what the camera of each open is: only
// the emulated camera (here the one on a real USB stack, without TZ3_USB_SIM) is written
// with it, and a real camera that takes its place before the update reads the camera
// type is refused all the same, before anything is erased.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "programmer/engine/programmer_logic.h"
#include "tests/programmer/engine/recording_view.h"
#include "tests/programmer/library_binding/fake_library/fake_library_state.h"
#include "tests/support/beside_this_program.h"

namespace vrdmon::test {
namespace {

constexpr uint32_t kReal = 0;
constexpr uint32_t kEmulatedOnUsb = 2;

struct Case {
    const char* name;
    uint32_t kindAtConnect;  // the connection window's open
    uint32_t kindAtUpdate;   // the update's own open, to read the camera type
    bool written;
};

class StandInCameraKind : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ::unsetenv("TZ3_USB_SIM");
        SetInterfaceLibraryDirectory(std::filesystem::path(FAKE_LIBS_DIR) / "complete");
        ASSERT_EQ(BindInterfaceLibrary(&connection.libraryModule), 0u);
        const auto state = std::bit_cast<FakeLibStateFn>(connection.libraryModule.FindExport("FakeLib_State"));
        const auto reset = std::bit_cast<FakeLibResetFn>(connection.libraryModule.FindExport("FakeLib_Reset"));
        ASSERT_TRUE(state != nullptr && reset != nullptr);
        reset();
        fake = state();
        fake->present[0] = 1;
        // Every telegram is answered with a whole GET_CAMERA_TYPE answer (serial 1234567).
        const uint8_t answer[] = {0x90, 0x01, 0x0D, 0x00, 0x30, 0x0D, 0x1E, 0x03, 0x87, 0xD6, 0x12, 0x00, 0x00};
        std::copy(std::begin(answer), std::end(answer), fake->response);
    }
    void TearDown() override {
        connection.CloseCamera();
        UnbindInterfaceLibrary(&connection.libraryModule);
        SetInterfaceLibraryDirectory({});
    }
    // More than the camera-type telegram went out: the update went on to the camera's memories.
    bool ErasedOrWrote() const { return std::count(fake->trace, fake->trace + fake->traceLength, 'X') > 1; }

    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    RecordingView view;
    CameraConnection connection;
    ImageStagingArea staging;
    fake_library::State* fake = nullptr;
};

TEST_P(StandInCameraKind, OnlyTheEmulatedCameraIsWrittenWithTheStandInPacket) {
    const Case& c = GetParam();
    fake->cameraKindByOpen[0] = c.kindAtConnect;
    std::fill(std::begin(fake->cameraKindByOpen) + 1, std::end(fake->cameraKindByOpen), c.kindAtUpdate);
    // What the connection window does: open, mark connected, close.
    ASSERT_EQ(connection.OpenCamera(0, 0), 0u);
    connection.connected = 1;
    connection.CloseCamera();

    ProgrammerLogic logic(view, connection, staging);  // the built-in packet: the stand-in
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    ASSERT_TRUE(logic.PacketIsStandIn());
    logic.ProgramCamera();

    const std::vector<std::string> log = LogLines(logic.messageLog);
    const bool refused = std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("Update refused: the update packet cannot be used: it is the build's stand-in", 0) == 0;
    });
    EXPECT_EQ(refused, !c.written);
    EXPECT_EQ(ErasedOrWrote(), c.written) << fake->trace;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StandInCameraKind,
    ::testing::Values(Case{"Real", kReal, kReal, false}, Case{"EmulatedOnUsb", kEmulatedOnUsb, kEmulatedOnUsb, true},
                      Case{"RealTakesTheEmulatedOnesPlace", kEmulatedOnUsb, kReal, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vrdmon::test
