// The update against a scripted stand-in for the interface library that answers every
// telegram with the same bytes: a GET_CAMERA_TYPE answer that ends before the serial
// number must stop the update before its first erase, instead of writing serial 0 into
// the USB configuration memory. The library stands in for a real camera: the packet is
// the built-in one as a real packet would carry it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/firmware/embedded_packet.h"
#include "tests/programmer/engine/recording_view.h"
#include "tests/programmer/firmware/unmarked_packet.h"
#include "tests/programmer/library_binding/fake_library/fake_library_state.h"
#include "tests/support/beside_this_program.h"

namespace vrdmon::test {
namespace {

class CameraTypeAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        SetInterfaceLibraryDirectory(std::filesystem::path(FAKE_LIBS_DIR) / "complete");
        ASSERT_EQ(BindInterfaceLibrary(&connection.libraryModule), 0u);
        const auto state = std::bit_cast<FakeLibStateFn>(connection.libraryModule.FindExport("FakeLib_State"));
        const auto reset = std::bit_cast<FakeLibResetFn>(connection.libraryModule.FindExport("FakeLib_Reset"));
        ASSERT_TRUE(state != nullptr && reset != nullptr);
        reset();
        fake = state();
        fake->present[0] = 1;
        connection.connected = 1;
    }
    void TearDown() override {
        connection.CloseCamera();
        UnbindInterfaceLibrary(&connection.libraryModule);
        SetInterfaceLibraryDirectory({});
    }
    // The answer the stand-in hands back for every telegram: a GET_CAMERA_TYPE answer
    // of `size` bytes (the checksum byte, which the library keeps, counted).
    void AnswerCameraType(uint8_t size) {
        const uint8_t answer[] = {0x90, 0x01, size, 0x00, 0x30, 0x0D, 0x1E, 0x03, 0x87, 0xD6, 0x12, 0x00};
        std::memcpy(fake->response, answer, sizeof answer);
    }
    std::size_t ControlCommands() const {
        return static_cast<std::size_t>(std::count(fake->trace, fake->trace + fake->traceLength, 'X'));
    }

    platform::VirtualClock clock;
    platform::ScopedClock scopedClock{clock};
    RecordingView view;
    CameraConnection connection;
    ImageStagingArea staging;
    fake_library::State* fake = nullptr;
};

TEST_F(CameraTypeAnswer, TooShortForTheSerialNumberStopsTheUpdateBeforeAnythingIsWritten) {
    AnswerCameraType(9);
    ProgrammerLogic logic(view, connection, staging, UnmarkedEmbeddedPacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.ProgramCamera();

    EXPECT_EQ(ControlCommands(), 1u) << "only GET_CAMERA_TYPE went out";
    EXPECT_EQ(fake->command[0] | fake->command[1] << 8, 0x0110);
    const std::vector<std::string> log = LogLines(logic.messageLog);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Error reading the camera type: Application error a0114006 at device 'Programmer': A buffer "
                        "is to small."),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Update refused: the camera's serial number is not known."), log.end());
    EXPECT_EQ(logic.slotState, (std::array<uint32_t, 3>{0, 0, 0x8000}));
    EXPECT_EQ(logic.updateSucceeded, 0u);
    EXPECT_FALSE(logic.cameraType.has_value());
    EXPECT_EQ(connection.state, 0u) << "the camera is closed again";
}

// With the whole answer, the same stand-in lets the update run: the check above is the
// answer's length and nothing else.
TEST_F(CameraTypeAnswer, WholeAnswerLetsTheUpdateGoOn) {
    AnswerCameraType(13);
    ProgrammerLogic logic(view, connection, staging, UnmarkedEmbeddedPacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.ProgramCamera();
    EXPECT_GT(fake->calls, 1000u) << "every block went out";  // the call letters stop at 64
    EXPECT_EQ(logic.updateSucceeded, 1u);
    ASSERT_TRUE(logic.cameraType.has_value());
    EXPECT_EQ(logic.cameraType->serialNumber, 1234567u);
    EXPECT_EQ(logic.cameraType->bootedVersion, 0x031Eu);
}

}  // namespace
}  // namespace vrdmon::test
