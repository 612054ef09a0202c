// The firmware update and the hardware version commands on an emulated camera, through
// the real interface library: the exact telegrams, and what the memories hold after.
#include <gtest/gtest.h>

#include <algorithm>

#include "programmer/engine/image_preparation.h"
#include "protocol/telegram.h"
#include "tests/programmer/engine/emulated_camera_fixture.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;

class FullUpdate : public EmulatedCameraTest {
protected:
    // The microcontroller's memory above the code area, marked, to see that the
    // update leaves it alone.
    void PrepareFlash() override {
        fixedArea.assign(0x8000, 0xFF);
        for (std::size_t i = 0; i < 64; ++i) fixedArea[i] = static_cast<uint8_t>(0xA0 + i);
        std::vector<uint8_t> uc(0x100000, 0xFF);
        std::copy(fixedArea.begin(), fixedArea.end(), uc.begin() + 0xF8000);
        WriteFileBytes("cam0-uc.bin", uc);
    }
    void WriteFileBytes(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> fixedArea;
};

TEST_F(FullUpdate, SendsTheUpdateTelegramsAndLeavesThePreparedImagesInTheCamera) {
    StartCamera();
    ProgrammerLogic logic(view, connection, staging, EmbeddedUpdatePacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.ProgramCamera();

    EXPECT_EQ(LogLines(logic.messageLog),
              (Lines{"Start programming ...", "", "Erasing Main uC successful.", "Programming device FPGA successful.",
                     "Programming device Main uC successful.", "Programming device USB Conf successful.", "",
                     "Programming Firmware successful."}));
    EXPECT_EQ(logic.updateSucceeded, 1u);
    EXPECT_EQ(logic.slotState, (std::array<uint32_t, 3>{2, 2, 2}));
    EXPECT_EQ(clock.Slept(), 21500u) << "the update's fixed waits";

    const Lines expected = ExpectedUpdateTelegrams();
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](const std::string& l) { return l.substr(2, 4) == "1103"; }),
              584 + 267 + 16);
    EXPECT_EQ(Telegrams(), expected);

    const PacketImages images = EmbeddedImages();
    const std::vector<uint8_t> uc = Memory("cam0-uc.bin");
    ASSERT_EQ(uc.size(), 0x100000u);
    EXPECT_TRUE(std::equal(images.orvik.begin(), images.orvik.end(), uc.begin() + 0xE0000));
    const uint8_t version[] = {0x1E, 0x03, 0x01, 0x00, 0x0A, 0x02, 0x08, 0x01, 0xE4, 0x07};
    EXPECT_TRUE(std::equal(std::begin(version), std::end(version), uc.begin() + 0xF7FE0));
    EXPECT_EQ(protocol::ReadU32(uc.data() + 0xF7FF4), ByteSum32(uc.data(), 0xE0000, 0xF7FEF));
    EXPECT_TRUE(std::equal(fixedArea.begin(), fixedArea.end(), uc.begin() + 0xF8000)) << "nothing at or above 0xF8000";

    const std::vector<uint8_t> fpga = Memory("cam0-fpga.bin");
    ASSERT_GE(fpga.size(), images.velpo.size());
    EXPECT_TRUE(std::equal(images.velpo.begin(), images.velpo.end(), fpga.begin()));
    const uint8_t fpgaVersion[] = {0x21, 0x03, 0x01, 0x00, 0x0A, 0x02, 0x08, 0x01, 0xE4, 0x07};  // 3.33
    EXPECT_TRUE(std::equal(std::begin(fpgaVersion), std::end(fpgaVersion), fpga.begin()));
    EXPECT_EQ(protocol::ReadU32(fpga.data() + 28), 149413u);

    const std::vector<uint8_t> usbConf = Memory("cam0-usbconf.bin");
    ASSERT_GE(usbConf.size(), images.muro.size());
    std::vector<uint8_t> muro = images.muro;
    const char serial[] = "19734567";  // "197" and the last five digits of 1234567
    for (int i = 0; i < 8; ++i) {
        muro[230 + 2 * i] = static_cast<uint8_t>(serial[i]);
        muro[231 + 2 * i] = 0;
    }
    EXPECT_TRUE(std::equal(muro.begin(), muro.end(), usbConf.begin()));

    // A second run prepares the same images again and sends the same telegrams.
    logic.ProgramCamera();
    EXPECT_EQ(logic.updateSucceeded, 1u);
    Lines both = Telegrams();
    ASSERT_EQ(both.size(), 2 * expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), both.begin() + static_cast<std::ptrdiff_t>(expected.size())));
    EXPECT_EQ(Memory("cam0-uc.bin"), uc);
}

// A camera that loses a byte after an update: the USB configuration memory is read
// back, erased and written again with one byte changed, behind the logic's back.
TEST_F(FullUpdate, VerificationAfterTheUpdateNamesTheByteTheCameraLost) {
    StartCamera();
    ProgrammerLogic logic(view, connection, staging, EmbeddedUpdatePacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.ProgramCamera();
    ASSERT_EQ(logic.updateSucceeded, 1u);
    const VerificationReport matching = logic.VerifyCamera();
    EXPECT_TRUE(matching.AllMatch());
    ASSERT_EQ(matching.devices.size(), 3u);
    EXPECT_EQ(matching.devices[0].blocksRead + matching.devices[1].blocksRead + matching.devices[2].blocksRead,
              584u + 267u + 16u);

    constexpr uint32_t kLength = 3914;
    std::vector<uint8_t> memory(kLength);
    ASSERT_EQ(connection.OpenCamera(0, 20000), 0u) << "back from the restart that ends the verification";
    ASSERT_EQ(connection.SendOpenDevice(0x5403), 0u);
    for (uint32_t a = 0; a < kLength; a += 256) {
        ASSERT_EQ(connection.SendReadFlash(a, std::min<uint32_t>(256, kLength - a), memory.data() + a), 0u);
    }
    memory[1000] ^= 0x40;
    ASSERT_EQ(connection.SendEraseFlash(), 0u);
    for (uint32_t a = 0; a < kLength; a += 256) {
        ASSERT_EQ(connection.SendProgFlash(a, std::min<uint32_t>(256, kLength - a), memory.data() + a), 0u);
    }
    ASSERT_EQ(connection.SendCloseDevice(), 0u);
    connection.CloseCamera();

    const VerificationReport report = logic.VerifyCamera();
    EXPECT_FALSE(report.AllMatch());
    ASSERT_EQ(report.devices.size(), 3u);
    EXPECT_EQ(report.devices[0].outcome, VerifyOutcome::kMatches);
    EXPECT_EQ(report.devices[1].outcome, VerifyOutcome::kMatches);
    EXPECT_EQ(report.devices[2].outcome, VerifyOutcome::kDiffers);
    EXPECT_EQ(report.devices[2].firstDifference, 1000u);
    EXPECT_EQ(report.devices[2].differingBytes, 1u);
    EXPECT_EQ(logic.slotState, (std::array<uint32_t, 3>{2, 2, 0x8000}));
    EXPECT_EQ(LogLines(logic.messageLog).back(), "Verification FAILED.");
}

class HardwareVersions : public EmulatedCameraTest {
protected:
    std::vector<uint8_t> Record() const {
        const std::vector<uint8_t> uc = Memory("cam0-uc.bin");
        return {uc.begin() + 0xF8000, uc.begin() + 0xF8012};
    }
    static std::vector<uint8_t> RecordOf(uint32_t number, uint16_t word) {
        std::vector<uint8_t> r(18, 0);
        protocol::WriteU32(r.data(), 0x22331256);
        protocol::WriteU32(r.data() + 6, number);
        protocol::WriteU16(r.data() + 10, word);
        return r;
    }
};

TEST_F(HardwareVersions, WriteCountsOnAndReadTakesTheCamerasValues) {
    StartCamera();
    const Lines write = {RangeLine("0303", 13, 0, 0), RangeLine("1803", 13, 0, 0),
                         RangeLine("1903", 31, 0xF8000, 0xF8011), RangeLine("0003", 13, 0, 0)};
    const Lines read = {RangeLine("0303", 13, 0, 0), RangeLine("1403", 13, 0xF8000, 0xF8011),
                        RangeLine("0003", 13, 0, 0)};

    ProgrammerLogic first(view, connection, staging, EmbeddedUpdatePacket());
    EXPECT_TRUE(first.ProgramHardwareVersions());  // before any read: number 0, value 0
    EXPECT_EQ(Record(), RecordOf(0, 0));
    EXPECT_EQ(first.hwVersionNumber, 1u);
    first.hwVersionNumber = 1000;
    first.hwVersionWord = 3;
    EXPECT_TRUE(first.ProgramHardwareVersions());
    EXPECT_EQ(Record(), RecordOf(1000, 3));

    ProgrammerLogic second(view, connection, staging, EmbeddedUpdatePacket());
    EXPECT_TRUE(second.ReadHardwareVersions());
    EXPECT_EQ(second.hwVersionNumber, 1000u);
    EXPECT_EQ(second.hwVersionWord, 3u);
    EXPECT_TRUE(second.ProgramHardwareVersions());
    EXPECT_EQ(Record(), RecordOf(1000, 3));
    EXPECT_TRUE(second.ProgramHardwareVersions());
    EXPECT_EQ(Record(), RecordOf(1001, 3));
    EXPECT_EQ(second.hwVersionNumber, 1002u);
    EXPECT_EQ(LogLines(second.messageLog),
              (Lines{"Reading hardware versions successful.", "Programming hardware versions successful.",
                     "Programming hardware versions successful."}));

    // Command 1155 opens and closes the microcontroller for update on an open camera.
    ASSERT_EQ(connection.OpenCamera(0, 0), 0u);
    EXPECT_TRUE(second.OnCommand(1155));

    Lines expected;
    for (const Lines* command : {&write, &write, &read, &write, &write}) expected.insert(expected.end(), command->begin(), command->end());
    expected.insert(expected.end(), {RangeLine("0303", 13, 0, 0), RangeLine("0003", 13, 0, 0)});
    EXPECT_EQ(Telegrams(), expected);
    EXPECT_TRUE(view.slotStates.empty());
}

TEST_F(HardwareVersions, FailedReadKeepsTheFieldsAndClosesTheDevice) {
    StartCamera(",fault=1403@1:error=0x8000105A");
    ProgrammerLogic logic(view, connection, staging, EmbeddedUpdatePacket());
    logic.hwVersionNumber = 7;
    logic.hwVersionWord = 9;
    EXPECT_FALSE(logic.ReadHardwareVersions());
    EXPECT_EQ(logic.hwVersionNumber, 7u);
    EXPECT_EQ(logic.hwVersionWord, 9u);
    EXPECT_EQ(LogLines(logic.messageLog),
              (Lines{"", "Error programming device Main uC: Firmware error 8000105a at device 'Unknown device': Reading "
                         "device flash/firmware failed."}));
    EXPECT_EQ(Telegrams(), (Lines{RangeLine("0303", 13, 0, 0), RangeLine("1403", 13, 0xF8000, 0xF8011),
                                  RangeLine("0003", 13, 0, 0)}));
}

TEST_F(FullUpdate, TwoCamerasAreRefusedWithoutATelegram) {
    StartCamera(",cameras=2");
    ProgrammerLogic logic(view, connection, staging, EmbeddedUpdatePacket());
    ASSERT_EQ(logic.LoadUpdatePacket(), 0u);
    logic.ProgramCamera();
    EXPECT_EQ(LogLines(logic.messageLog),
              (Lines{"Start programming ...", "For programming via Firewire connect only one camera!"}));
    EXPECT_EQ(logic.updateSucceeded, 0u);
    EXPECT_FALSE(logic.ReadHardwareVersions());
    EXPECT_FALSE(logic.ProgramHardwareVersions());
    EXPECT_EQ(Telegrams(), Lines{});
    EXPECT_EQ(view.programButton, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace vrdmon::test
