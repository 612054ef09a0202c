// A whole firmware update, telegram by telegram, through the device access layer on the
// emulated bus: the camera's memories, its restarts and the files it keeps them in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "camsim/memory.h"
#include "platform/clock.h"
#include "protocol/error_words.h"
#include "tests/usblib/device/sim_test_support.h"

namespace {

using simtest::ErrorWordOf;
using simtest::RangeTelegram;
using simtest::Telegram;
namespace code = protocol::code;
namespace fw = protocol::firmware;
namespace fs = std::filesystem;

// Used both as the camera's restart time and as the virtual time Reboot advances, so the camera is
// back exactly when Reboot reopens it.
constexpr uint32_t kRebootMs = 3000;

// Reads the whole file; a missing file gives an empty vector.
std::vector<uint8_t> FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets its own flash and trace directory, named by process id and test name.
class UpdateThroughBus : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("camsim-update-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Cleared before use so memories saved by an earlier run cannot be loaded.
        fs::remove_all(dir);
        settings.flashDir = dir.string();
        settings.traceFile = (dir / "trace.log").string();
        settings.rebootMs = kRebootMs;
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the answer's error word: 0 when the answer is not an error or when nothing came. The
    // empty case is flagged separately.
    uint32_t Send(simtest::OpenCamera& cam, const std::vector<uint8_t>& command) {
        const auto response = cam.Exchange(command);
        EXPECT_FALSE(response.empty()) << "no answer to " << std::hex << protocol::TelegramCode(command);
        return ErrorWordOf(response);
    }

    // Erases and programs `image` from `base` in 256-byte blocks, skipping blank blocks,
    // between the device's open and close, as the programmer does.
    uint32_t ProgramDevice(simtest::OpenCamera& cam, uint16_t open, uint32_t base, const std::vector<uint8_t>& image) {
        // Returns the first nonzero error word and stops there. A 149445-byte image gives 583 full
        // blocks and a last one of 197 bytes.
        if (uint32_t e = Send(cam, RangeTelegram(open, 0, 0))) return e;
        if (uint32_t e = Send(cam, RangeTelegram(code::ERASEFLASH, 0, 0))) return e;
        for (std::size_t at = 0; at < image.size(); at += 256) {
            const std::size_t n = std::min<std::size_t>(256, image.size() - at);
            std::vector<uint8_t> block(image.begin() + static_cast<std::ptrdiff_t>(at),
                                       image.begin() + static_cast<std::ptrdiff_t>(at + n));
            // Blocks that are all 0xFF match erased flash and are not sent.
            if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; })) continue;
            const uint32_t first = base + static_cast<uint32_t>(at);
            // The range is inclusive, so a 256-byte block at 0 covers 0 to 255.
            if (uint32_t e = Send(cam, RangeTelegram(code::PROGFLASH, first, first + static_cast<uint32_t>(n) - 1, block))) {
                return e;
            }
        }
        return Send(cam, RangeTelegram(code::CLOSEDEVICE, 0, 0));
    }

    // Sends REBOOT, fetches its answer and waits out the restart in virtual time.
    void Reboot(simtest::OpenCamera& cam, platform::VirtualClock& clock) {
        EXPECT_EQ(Send(cam, Telegram(code::REBOOT)), 0u);
        // The REBOOT answer has been fetched, so the camera has already left the bus.
        EXPECT_EQ(cam.device.DeviceCount(), 0) << "the camera leaves the bus once its answer is out";
        clock.Advance(kRebootMs);
        EXPECT_EQ(cam.device.DeviceCount(), 1);
        // The earlier handle belongs to the camera before its restart, so it must be opened again.
        ASSERT_TRUE(cam.device.Open(0));
    }

    // The running version is the 16-bit value at offset 6 of the camera-type answer. An answer
    // shorter than 8 bytes, including none, gives 0xFFFF.
    uint16_t RunningVersion(simtest::OpenCamera& cam) {
        const auto type = cam.Exchange(Telegram(code::GET_CAMERA_TYPE));
        return type.size() >= 8 ? protocol::ReadU16(type.data() + 6) : 0xFFFF;
    }

    fs::path dir;
    camsim::Settings settings;
};

std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // Byte i is (i × 13 + seed) mod 256, so different seeds give different contents.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

// The controller image from 0xE0000 to 0xF7FFF with blank gaps, its version record and sum.
std::vector<uint8_t> ControllerImage() {
    // 0x18000 bytes cover 0xE0000 to 0xF7FFF. Only the first 0x9000 bytes get data; the rest stays
    // 0xFF and is skipped when programming.
    std::vector<uint8_t> image(0x18000, 0xFF);
    for (std::size_t i = 0; i < 0x9000; ++i) image[i] = static_cast<uint8_t>(i % 253);
    const uint8_t version[10] = {0x1E, 0x03, 0x01, 0x00, 0x0A, 0x02, 0x08, 0x01, 0xE4, 0x07};
    std::copy(std::begin(version), std::end(version), image.begin() + (camsim::kVersionRecordAddress - 0xE0000));
    uint32_t sum = 0;
    // The sum is taken after the version record is copied in, so it covers the record wherever it
    // falls in kCodeSumRange. Addresses map to image indices by subtracting 0xE0000.
    for (uint32_t a = camsim::kCodeSumRange.first; a <= camsim::kCodeSumRange.last; ++a) sum += image[a - 0xE0000];
    protocol::WriteU32(&image[camsim::kCodeSumAddress - 0xE0000], sum);
    return image;
}

TEST_F(UpdateThroughBus, FullUpdateProgramsAllThreeMemoriesAndBootsTheNewImage) {
    platform::VirtualClock clock(1000);
    platform::ScopedClock useClock(clock);
    simtest::OpenCamera cam(settings);
    ASSERT_TRUE(cam.opened);
    EXPECT_EQ(RunningVersion(cam), 0x031D);

    // Erase the controller: its close reports the erased code area, as a real camera does.
    EXPECT_EQ(Send(cam, RangeTelegram(code::OPENZOLTA, 0, 0)), 0u);
    EXPECT_EQ(Send(cam, RangeTelegram(code::ERASEFLASH, 0, 0)), 0u);
    // After the erase, the close reports the code-area checksum error, and the reboot then runs
    // the boot loader.
    EXPECT_EQ(Send(cam, RangeTelegram(code::CLOSEDEVICE, 0, 0)), fw::kCodeAreaChecksum);
    Reboot(cam, clock);
    EXPECT_EQ(RunningVersion(cam), camsim::kBootLoaderVersion);

    const auto fpga = Pattern(149445, 1);
    EXPECT_EQ(ProgramDevice(cam, code::OPENGREXO, 0, fpga), 0u);
    Reboot(cam, clock);
    const auto controller = ControllerImage();
    EXPECT_EQ(ProgramDevice(cam, code::OPENZOLTA, 0xE0000, controller), 0u);
    Reboot(cam, clock);
    const auto usbConfig = Pattern(3914, 7);
    EXPECT_EQ(ProgramDevice(cam, code::OPENUSBCONF, 0, usbConfig), 0u);
    Reboot(cam, clock);
    // The memories are programmed one at a time with a restart after each. The new controller
    // image raises the running version from 0x031D to 0x031E.
    EXPECT_EQ(RunningVersion(cam), 0x031E);

    // Read back the last block of each device, including the short ones.
    const struct {
        uint16_t open;
        uint32_t base;
        const std::vector<uint8_t>& image;
    } devices[] = {{code::OPENGREXO, 0, fpga}, {code::OPENZOLTA, 0xE0000, controller}, {code::OPENUSBCONF, 0, usbConfig}};
    for (const auto& d : devices) {
        ASSERT_EQ(Send(cam, RangeTelegram(d.open, 0, 0)), 0u);
        const uint32_t last = d.base + static_cast<uint32_t>(d.image.size()) - 1;
        // Finds the start of the last 256-byte block. For the FPGA, last = 149444 and 149444 mod
        // 256 = 196, so first = 149248 and 197 bytes come back. For the controller, last = 0xF7FFF
        // and first = 0xF7F00.
        const uint32_t first = last - (last - d.base) % 256;
        const auto back = cam.Exchange(RangeTelegram(code::READFLASH, first, last));
        // A read answer is a 12-byte header, the data and a checksum byte: 13 + 197 = 210 for the
        // FPGA.
        ASSERT_EQ(back.size(), 13 + last - first + 1) << std::hex << d.open;
        EXPECT_TRUE(std::equal(back.begin() + 12, back.end() - 1, d.image.begin() + (first - d.base)));
        ASSERT_EQ(Send(cam, RangeTelegram(code::CLOSEDEVICE, 0, 0)), 0u);
    }

    // Each close saved the memories; the files hold exactly what was programmed.
    const auto fpgaFile = FileBytes(dir / "cam0-fpga.bin");
    ASSERT_EQ(fpgaFile.size(), camsim::kFpgaFlashSize);
    EXPECT_TRUE(std::equal(fpga.begin(), fpga.end(), fpgaFile.begin()));
    // Each file has the memory's full size. The byte just past the programmed FPGA image is still
    // erased.
    EXPECT_EQ(fpgaFile[fpga.size()], 0xFF);
    const auto ucFile = FileBytes(dir / "cam0-uc.bin");
    ASSERT_EQ(ucFile.size(), camsim::kMicrocontrollerSpace);
    EXPECT_TRUE(std::equal(controller.begin(), controller.end(), ucFile.begin() + 0xE0000));
    const auto usbFile = FileBytes(dir / "cam0-usbconf.bin");
    ASSERT_EQ(usbFile.size(), camsim::kUsbConfigSize);
    EXPECT_TRUE(std::equal(usbConfig.begin(), usbConfig.end(), usbFile.begin()));
}

// The first camera is destroyed at the end of the block. The second, with the same settings, must
// find the programmed firmware in the files.
TEST_F(UpdateThroughBus, CameraKeepsItsFirmwareAcrossRuns) {
    {
        simtest::OpenCamera first(settings);
        EXPECT_EQ(ProgramDevice(first, code::OPENZOLTA, 0xE0000, ControllerImage()), 0u);
        EXPECT_EQ(Send(first, RangeTelegram(code::OPENGREXO, 0, 0)), 0u);
        EXPECT_EQ(Send(first, RangeTelegram(code::ERASEFLASH, 0, 0)), 0u);
        EXPECT_EQ(Send(first, RangeTelegram(code::PROGFLASH, 0x100, 0x100, {0x42})), 0u);
        // No CLOSEDEVICE: the bus saves the memories as it goes (the process ends).
    }
    simtest::OpenCamera second(settings);
    EXPECT_EQ(RunningVersion(second), 0x031E);
    EXPECT_EQ(Send(second, RangeTelegram(code::OPENGREXO, 0, 0)), 0u);
    const auto back = second.Exchange(RangeTelegram(code::READFLASH, 0x100, 0x100));
    // 14 = 12-byte header, the one programmed byte and a checksum.
    ASSERT_EQ(back.size(), 14u);
    EXPECT_EQ(back[12], 0x42);
}

TEST_F(UpdateThroughBus, RealisticTimingAnswersTheSameWayLater) {
    platform::VirtualClock clock;
    platform::ScopedClock useClock(clock);
    // Realistic timing runs under a virtual clock, so the delays cost no real time and the answers
    // must be the same.
    settings.timing = camsim::Timing::Realistic;
    simtest::OpenCamera cam(settings);
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    // Programs 4 bytes at 0x10, the range 0x10 to 0x13, and reads them back in a 17-byte answer.
    EXPECT_EQ(ProgramDevice(cam, code::OPENUSBCONF, 0x10, data), 0u);
    ASSERT_EQ(Send(cam, RangeTelegram(code::OPENUSBCONF, 0, 0)), 0u);
    const auto back = cam.Exchange(RangeTelegram(code::READFLASH, 0x10, 0x13));
    ASSERT_EQ(back.size(), 17u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 12));
    Reboot(cam, clock);
}

TEST_F(UpdateThroughBus, TraceHasOneLinePerTelegram) {
    {
        simtest::OpenCamera cam(settings);
        Send(cam, RangeTelegram(code::OPENGREXO, 0, 0));
        Send(cam, RangeTelegram(code::ERASEFLASH, 0, 0));
        Send(cam, RangeTelegram(code::PROGFLASH, 0x3FF00, 0x3FFFF, std::vector<uint8_t>(256, 1)));
        Send(cam, RangeTelegram(code::READFLASH, 0x3FFF0, 0x3FFFF));
        Send(cam, Telegram(code::GET_CAMERA_TYPE));
        // An unknown code is still traced.
        Send(cam, Telegram(0x4242, {1, 2}));
    }
    // Read after the camera and bus have gone out of scope.
    std::ifstream in(dir / "trace.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Each line holds the camera number, the code in hex, the telegram length, and for range
    // telegrams the first and last address. A 256-byte program telegram is 12 + 256 + 1 = 269;
    // code 4242 with two parameters is 4 + 2 + 1 = 7.
    const std::vector<std::string> expected = {
        "0 0c03 13 00000000 00000000", "0 1003 13 00000000 00000000", "0 1103 269 0003ff00 0003ffff",
        "0 1403 13 0003fff0 0003ffff", "0 0110 5",                    "0 4242 7",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
