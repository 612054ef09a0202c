#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/problem_report.h"
#include "protocol/error_words.h"

namespace {

using camsim::Camera;
using camsim::Reply;
namespace code = protocol::code;
namespace fw = protocol::firmware;

std::vector<uint8_t> Telegram(uint16_t c, std::vector<uint8_t> params = {}) {
    std::vector<uint8_t> t(4);
    protocol::WriteU16(t.data(), c);
    t.insert(t.end(), params.begin(), params.end());
    t.push_back(0);
    protocol::WriteU16(t.data() + 2, static_cast<uint16_t>(t.size()));
    protocol::CompleteChecksum(t);
    return t;
}

std::vector<uint8_t> Range(uint16_t c, uint32_t first = 0, uint32_t last = 0, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> params(8);
    protocol::WriteU32(params.data(), first);
    protocol::WriteU32(params.data() + 4, last);
    params.insert(params.end(), data.begin(), data.end());
    return Telegram(c, params);
}

std::vector<uint8_t> Block(uint16_t c, uint32_t first, std::size_t n, uint8_t value = 0x5A) {
    return Range(c, first, static_cast<uint32_t>(first + n - 1), std::vector<uint8_t>(n, value));
}

uint32_t ErrorOf(const Reply& r) {
    const auto bytes = r.Bytes();
    return bytes.size() >= 8 && protocol::IsErrorResponse(protocol::TelegramCode(bytes))
               ? protocol::ReadU32(bytes.data() + 4)
               : 0;
}

class CameraModel : public ::testing::Test {
protected:
    Reply Send(const std::vector<uint8_t>& t) { return camera.HandleTelegram(t); }
    uint32_t Outcome(const std::vector<uint8_t>& t) { return ErrorOf(Send(t)); }

    Camera camera{0, camsim::Settings{}, nullptr};
};

TEST_F(CameraModel, AnswersEachCommandWithItsCodeAndAValidChecksum) {
    const struct {
        std::vector<uint8_t> command;
        uint16_t responseSize;
    } cases[] = {
        {Range(code::OPENGREXO), 13},
        {Range(code::ERASEFLASH), 13},
        {Block(code::PROGFLASH, 0x100, 256), 13},
        {Range(code::READFLASH, 0x100, 0x111), 13 + 18},
        {Range(code::CLOSEDEVICE), 13},
        {Telegram(code::GET_CAMERA_TYPE), 13},
        {Telegram(code::GET_CL_CONFIGURATION), 12},
        {Telegram(code::GET_CL_BAUDRATE), 9},
        {Telegram(code::GET_USB_INTERFACE_PARAMS, {3, 0}), 13},
        {Telegram(code::REQUEST_IMAGE), 5},
        {Telegram(code::READ_IMAGES_FROM_SEGMENT, {1, 0, 4, 0, 0, 0, 4, 0, 0, 0}), 15},
        {Telegram(code::CANCEL_IMAGE_TRANSFER, {0, 0}), 7},
        {Telegram(code::REBOOT), 5},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.command);
        const uint16_t command = protocol::TelegramCode(c.command);
        ASSERT_EQ(ErrorOf(r), 0u) << std::hex << command;
        EXPECT_EQ(protocol::TelegramCode(r.Bytes()), protocol::ResponseCodeFor(command)) << std::hex << command;
        EXPECT_EQ(r.size, c.responseSize) << std::hex << command;
        EXPECT_EQ(protocol::TelegramSize(r.Bytes()), c.responseSize) << std::hex << command;
        EXPECT_TRUE(protocol::ChecksumValid(r.Bytes())) << std::hex << command;
    }
}

struct FlashErrorCase {
    const char* name;
    std::vector<std::vector<uint8_t>> before;
    std::vector<uint8_t> command;
    uint32_t error;
};

TEST_F(CameraModel, FlashSemanticsErrors) {
    const auto openUc = Range(code::OPENZOLTA);
    const auto openFpga = Range(code::OPENGREXO);
    const auto openUsb = Range(code::OPENUSBCONF);
    const auto erase = Range(code::ERASEFLASH);
    const FlashErrorCase cases[] = {
        {"erase without open", {}, erase, fw::kNoDeviceOpened},
        {"program without open", {}, Block(code::PROGFLASH, 0, 16), fw::kNoDeviceOpened},
        {"read without open", {}, Range(code::READFLASH, 0xF8000, 0xF8011), fw::kNoDeviceOpened},
        {"close without open", {}, Range(code::CLOSEDEVICE), fw::kNoDeviceOpened},
        {"clear fixed with the FPGA open", {openFpga}, Range(code::CLEARFIXED), fw::kNoDeviceOpened},
        {"program fixed without open", {}, Block(code::PROGFIXED, 0xF8000, 18), fw::kNoDeviceOpened},
        {"second open", {openUc}, openFpga, fw::kAlreadyOpen},
        {"same device opened twice", {openUc}, openUc, fw::kAlreadyOpen},
        {"program over the factory image", {openUc}, Block(code::PROGFLASH, 0xF7F00, 256), fw::kNotBlank},
        {"program fixed over its record", {openUc}, Block(code::PROGFIXED, 0xF8000, 18), fw::kNotBlank},
        {"program below the code area", {openUc, erase}, Block(code::PROGFLASH, 0xDFF00, 256),
         fw::kDeviceAddressOutOfRange},
        {"program into the fixed area", {openUc, erase}, Block(code::PROGFLASH, 0xF8000, 16),
         fw::kDeviceAddressOutOfRange},
        {"program across the code area's end", {openUc, erase}, Block(code::PROGFLASH, 0xF7FF0, 32),
         fw::kDeviceAddressOutOfRange},
        {"program fixed below the fixed area", {openUc}, Block(code::PROGFIXED, 0xF7000, 16),
         fw::kDeviceAddressOutOfRange},
        {"program past the FPGA flash", {openFpga, erase}, Block(code::PROGFLASH, 0x3FFF0, 32),
         fw::kDeviceAddressOutOfRange},
        {"program past the USB memory", {openUsb, erase}, Block(code::PROGFLASH, 0x4000, 1),
         fw::kDeviceAddressOutOfRange},
        {"read below the flash", {openUc}, Range(code::READFLASH, 0xDFFF0, 0xE000F), fw::kDeviceAddressOutOfRange},
        {"read past the USB memory", {openUsb}, Range(code::READFLASH, 0x3FF0, 0x400F), fw::kDeviceAddressOutOfRange},
        {"read of 257 bytes", {openFpga}, Range(code::READFLASH, 0, 256), fw::kInvalidParameters},
        {"read with last below first", {openFpga}, Range(code::READFLASH, 16, 15), fw::kInvalidParameters},
        {"block whose last address does not match its data", {openFpga, erase},
         Range(code::PROGFLASH, 0, 16, std::vector<uint8_t>(16, 0)), fw::kInvalidParameters},
        {"close right after erasing the controller", {openUc, erase}, Range(code::CLOSEDEVICE),
         fw::kCodeAreaChecksum},
    };
    for (const FlashErrorCase& c : cases) {
        Camera fresh(0, camsim::Settings{}, nullptr);
        for (const auto& step : c.before) ASSERT_EQ(ErrorOf(fresh.HandleTelegram(step)), 0u) << c.name;
        EXPECT_EQ(ErrorOf(fresh.HandleTelegram(c.command)), c.error) << c.name;
    }
}

TEST_F(CameraModel, ErasedFlashTakesABlockOnceAndReadsItBack) {
    ASSERT_EQ(Outcome(Range(code::OPENGREXO)), 0u);
    ASSERT_EQ(Outcome(Range(code::ERASEFLASH)), 0u);
    std::vector<uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(Outcome(Range(code::PROGFLASH, 0x1000, 0x10FF, data)), 0u);
    EXPECT_EQ(Outcome(Range(code::PROGFLASH, 0x1080, 0x1080, {0})), fw::kNotBlank);

    const Reply back = Send(Range(code::READFLASH, 0x1000, 0x10FF));
    ASSERT_EQ(back.size, 269);
    EXPECT_EQ(protocol::ReadU32(back.bytes.data() + 4), 0x1000u);
    EXPECT_EQ(protocol::ReadU32(back.bytes.data() + 8), 0x10FFu);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.bytes.begin() + 12));

    ASSERT_EQ(Outcome(Range(code::ERASEFLASH)), 0u);
    EXPECT_EQ(Outcome(Range(code::PROGFLASH, 0x1080, 0x1080, {0})), 0u);
}

TEST_F(CameraModel, ControllerEraseKeepsTheFixedArea) {
    ASSERT_EQ(Outcome(Range(code::OPENZOLTA)), 0u);
    ASSERT_EQ(Outcome(Range(code::ERASEFLASH)), 0u);
    const Reply record = Send(Range(code::READFLASH, 0xF8000, 0xF8011));
    ASSERT_EQ(record.size, 13 + 18);
    EXPECT_EQ(protocol::ReadU32(record.bytes.data() + 12), 0x22331256u);

    ASSERT_EQ(Outcome(Range(code::CLEARFIXED)), 0u);
    ASSERT_EQ(Outcome(Block(code::PROGFIXED, 0xF8000, 18, 0x11)), 0u);
    const Reply written = Send(Range(code::READFLASH, 0xF8000, 0xF8011));
    EXPECT_EQ(written.bytes[12], 0x11);
    EXPECT_EQ(written.bytes[12 + 17], 0x11);
}

// Writes a code image with its version record and sum, as the programmer prepares it.
void ProgramCodeImage(Camera& camera, uint8_t minor, uint8_t major) {
    std::vector<uint8_t> image(0x18000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
    const std::size_t record = camsim::kVersionRecordAddress - 0xE0000;
    const uint8_t version[10] = {minor, major, 1, 0, 10, 2, 8, 1, 0xE4, 0x07};
    std::copy(std::begin(version), std::end(version), image.begin() + static_cast<std::ptrdiff_t>(record));
    uint32_t sum = 0;
    for (std::size_t i = 0; i <= camsim::kCodeSumRange.last - 0xE0000; ++i) sum += image[i];
    protocol::WriteU32(&image[camsim::kCodeSumAddress - 0xE0000], sum);

    ASSERT_EQ(ErrorOf(camera.HandleTelegram(Range(code::OPENZOLTA))), 0u);
    ASSERT_EQ(ErrorOf(camera.HandleTelegram(Range(code::ERASEFLASH))), 0u);
    for (std::size_t at = 0; at < image.size(); at += 256) {
        std::vector<uint8_t> block(image.begin() + static_cast<std::ptrdiff_t>(at),
                                   image.begin() + static_cast<std::ptrdiff_t>(at + 256));
        const uint32_t first = static_cast<uint32_t>(0xE0000 + at);
        ASSERT_EQ(ErrorOf(camera.HandleTelegram(Range(code::PROGFLASH, first, first + 255, block))), 0u);
    }
}

uint16_t RunningVersion(Camera& camera) {
    const Reply type = camera.HandleTelegram(Telegram(code::GET_CAMERA_TYPE));
    EXPECT_EQ(protocol::ReadU16(type.bytes.data() + 4), camsim::kCameraType);
    return protocol::ReadU16(type.bytes.data() + 6);
}

TEST_F(CameraModel, CameraTypeTellsWhetherTheCodeImageBooted) {
    EXPECT_EQ(RunningVersion(camera), 0x031D);  // the factory image

    ASSERT_EQ(Outcome(Range(code::OPENZOLTA)), 0u);
    ASSERT_EQ(Outcome(Range(code::ERASEFLASH)), 0u);
    EXPECT_EQ(Outcome(Range(code::CLOSEDEVICE)), fw::kCodeAreaChecksum);
    EXPECT_EQ(RunningVersion(camera), 0x031D) << "the running image stays until the restart";
    camera.Restart();
    EXPECT_FALSE(camera.Booted());
    EXPECT_EQ(RunningVersion(camera), camsim::kBootLoaderVersion);

    ProgramCodeImage(camera, 0x1E, 0x03);
    EXPECT_EQ(Outcome(Range(code::CLOSEDEVICE)), 0u);
    camera.Restart();
    EXPECT_TRUE(camera.Booted());
    EXPECT_EQ(RunningVersion(camera), 0x031E);
}

TEST_F(CameraModel, CloseReportsABadSumAfterProgrammingTheController) {
    ProgramCodeImage(camera, 0x1E, 0x03);
    // Spoil one byte the sum covers: it was blank before programming, so write it last.
    ASSERT_EQ(Outcome(Range(code::CLOSEDEVICE)), 0u);
    ASSERT_EQ(Outcome(Range(code::OPENZOLTA)), 0u);
    ASSERT_EQ(Outcome(Range(code::ERASEFLASH)), 0u);
    ASSERT_EQ(Outcome(Block(code::PROGFLASH, 0xE0000, 16)), 0u);
    EXPECT_EQ(Outcome(Range(code::CLOSEDEVICE)), fw::kCodeAreaChecksum);
}

TEST_F(CameraModel, MalformedTelegramsGetAnErrorResponse) {
    auto badSum = Telegram(code::GET_CAMERA_TYPE);
    ++badSum.back();
    auto sizeTooLarge = Telegram(code::GET_CAMERA_TYPE);
    protocol::WriteU16(sizeTooLarge.data() + 2, 6);
    auto sizeTooSmall = Telegram(code::GET_CAMERA_TYPE);
    protocol::WriteU16(sizeTooSmall.data() + 2, 4);
    const struct {
        const char* name;
        std::vector<uint8_t> telegram;
        uint16_t responseCode;
        uint32_t error;
    } cases[] = {
        {"wrong checksum", badSum, 0x01D0, fw::kWrongChecksum},
        {"size field beyond the bytes", sizeTooLarge, 0x01D0, fw::kWrongSize},
        {"size field below 5", sizeTooSmall, 0x01D0, fw::kWrongSize},
        {"three bytes", {0x10, 0x01, 0x05}, 0x01D0, fw::kWrongSize},
        {"unknown code", Telegram(0x9999), 0x99D9, fw::kUnknownCommand},
        {"known code, wrong size", Telegram(code::GET_CAMERA_TYPE, {0, 0}), 0x01D0, fw::kWrongSize},
        {"block without data", Range(code::PROGFLASH), 0x11C3, fw::kWrongSize},
        {"range command too long", Telegram(code::ERASEFLASH, std::vector<uint8_t>(9)), 0x10C3, fw::kWrongSize},
    };
    for (const auto& c : cases) {
        const Reply r = Send(c.telegram);
        ASSERT_EQ(r.size, 9) << c.name;
        EXPECT_EQ(protocol::TelegramCode(r.Bytes()), c.responseCode) << c.name;
        EXPECT_EQ(protocol::TelegramSize(r.Bytes()), 9) << c.name;
        EXPECT_EQ(ErrorOf(r), c.error) << c.name;
        EXPECT_TRUE(protocol::ChecksumValid(r.Bytes())) << c.name;
    }
}

TEST_F(CameraModel, CameraLinkConfigurationIsKeptUntilRestart) {
    const Reply before = Send(Telegram(code::GET_CL_CONFIGURATION));
    EXPECT_EQ(protocol::ReadU32(before.bytes.data() + 4), 40000000u);
    EXPECT_EQ(before.bytes[8] & 0x04, 0) << "the library sets bit 2 of L at open";

    const Reply set = Send(Telegram(code::SET_CL_CONFIGURATION, {0x00, 0x5A, 0x62, 0x02, 0x05, 10, 0x33}));
    ASSERT_EQ(ErrorOf(set), 0u);
    for (const Reply& r : {set, Send(Telegram(code::GET_CL_CONFIGURATION))}) {
        EXPECT_EQ(protocol::ReadU32(r.bytes.data() + 4), 40000000u);
        EXPECT_EQ(r.bytes[8], 0x05);
        EXPECT_EQ(r.bytes[9], 10);
        EXPECT_EQ(r.bytes[10], 0x33);
    }
    EXPECT_EQ(protocol::ReadU32(Send(Telegram(code::GET_CL_BAUDRATE)).bytes.data() + 4), camsim::kCameraLinkBaudRate);

    camera.Restart();
    EXPECT_EQ(Send(Telegram(code::GET_CL_CONFIGURATION)).bytes[8], camsim::CameraLinkConfig{}.l);
}

TEST_F(CameraModel, UsbInterfaceParameter) {
    auto value = [&] { return protocol::ReadU16(Send(Telegram(code::GET_USB_INTERFACE_PARAMS, {3, 0})).bytes.data() + 6); };
    EXPECT_EQ(value(), 0);
    const Reply set = Send(Telegram(code::SET_USB_INTERFACE_PARAMS, {3, 0, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(ErrorOf(set), 0u);
    EXPECT_EQ(protocol::ReadU16(set.bytes.data() + 4), 3);
    EXPECT_EQ(value(), 1);

    EXPECT_EQ(Outcome(Telegram(code::SET_USB_INTERFACE_PARAMS, {3, 0, 2, 0, 0, 0, 0, 0})), fw::Word(0x03B));
    EXPECT_EQ(Outcome(Telegram(code::SET_USB_INTERFACE_PARAMS, {2, 0, 1, 0, 0, 0, 0, 0})), fw::kInvalidParameters);
    EXPECT_EQ(Outcome(Telegram(code::GET_USB_INTERFACE_PARAMS, {1, 0})), fw::kInvalidParameters);
    EXPECT_EQ(value(), 1);
    camera.Restart();
    EXPECT_EQ(value(), 0);
}

TEST_F(CameraModel, ImagesAreNumberedPerCameraAndCancelDropsThem) {
    EXPECT_EQ(Send(Telegram(code::REQUEST_IMAGE)).imagesStarted, 1u);
    EXPECT_EQ(Send(Telegram(code::READ_IMAGES_FROM_SEGMENT, {2, 0, 9, 0, 0, 0, 9, 0, 0, 0})).imagesStarted, 1u);
    EXPECT_EQ(Send(Telegram(code::REQUEST_IMAGE)).imagesStarted, 1u);

    // Each read stops at the end of its image; the first pixel tells the image number.
    std::vector<uint8_t> bytes(640 * 480 * 2 + 100);
    std::vector<uint32_t> firstPixels;
    while (camera.HasImageData()) {
        const auto read = camera.ReadImageData(bytes.data(), bytes.size());
        EXPECT_TRUE(read.imageEnded);
        EXPECT_EQ(read.bytes, 640u * 480 * 2);
        firstPixels.push_back(protocol::ReadU16(bytes.data()));
    }
    EXPECT_EQ(firstPixels, (std::vector<uint32_t>{camsim::PatternPixel(0, 0), camsim::PatternPixel(0, 9),
                                                  camsim::PatternPixel(0, 1)}));

    Send(Telegram(code::REQUEST_IMAGE));
    ASSERT_TRUE(camera.HasImageData());
    EXPECT_EQ(ErrorOf(Send(Telegram(code::CANCEL_IMAGE_TRANSFER, {0, 0}))), 0u);
    EXPECT_FALSE(camera.HasImageData());
    EXPECT_EQ(Outcome(Telegram(code::READ_IMAGES_FROM_SEGMENT, {1, 0, 5, 0, 0, 0, 4, 0, 0, 0})),
              fw::kInvalidParameters);
}

std::vector<std::string> g_problems;
void CollectProblem(const char* text) { g_problems.emplace_back(text); }

// Memories that cannot be saved to the flash folder (here its parent is a plain file):
// the close that ends an update answers with the programming error, and the reason is
// reported; a folder that can be written takes the files.
TEST(CameraFlashFolder, CloseFailsAndReportsWhenTheFolderCannotBeWritten) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camsim-flash-XXXXXX").string();
    const std::filesystem::path folder = mkdtemp(pattern.data());
    std::ofstream(folder / "plain") << "x";
    camsim::SetProblemSink(&CollectProblem);
    struct Case {
        std::filesystem::path flash;
        uint32_t closeResult;
        bool reported;
    };
    const Case cases[] = {
        {folder / "plain" / "flash", fw::kProgramFailed, true},
        {folder / "flash", 0, false},
    };
    for (const Case& c : cases) {
        g_problems.clear();
        camsim::Settings settings;
        settings.flashDir = c.flash.string();
        Camera camera(0, settings, nullptr);
        ASSERT_EQ(ErrorOf(camera.HandleTelegram(Range(code::OPENGREXO))), 0u);
        EXPECT_EQ(ErrorOf(camera.HandleTelegram(Range(code::CLOSEDEVICE))), c.closeResult) << c.flash;
        EXPECT_EQ(g_problems.size(), c.reported ? 1u : 0u) << c.flash;
        if (c.reported && !g_problems.empty()) {
            EXPECT_NE(g_problems[0].find("camera 0 cannot save its memories"), std::string::npos) << g_problems[0];
        } else {
            EXPECT_TRUE(std::filesystem::exists(camsim::CameraMemories::FileOf(c.flash, 0, camsim::UpdateDevice::Fpga)));
        }
    }
    camsim::SetProblemSink(nullptr);
    std::filesystem::remove_all(folder);
}

}  // namespace
