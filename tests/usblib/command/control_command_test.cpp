// Control_Command, Set_Timeouts and Bulk_transfer against a scripted camera whose
// answers a test chooses byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/error_words.h"
#include "tests/usblib/command/scripted_camera_fixture.h"
#include "usblib/command/bulk_transfer.h"

namespace {

using namespace tz3test;
namespace usb = protocol::usb;
using protocol::code::GET_CAMERA_TYPE;

const Bytes kDone = Telegram(protocol::code::IMAGE_TRANSFER_DONE_MSG, 5);
const Bytes kAnswer = Telegram(protocol::ResponseCodeFor(GET_CAMERA_TYPE), 13, {1, 0, 2, 0, 0x87, 0xD6, 0x12, 0});
const Bytes kOtherAnswer = Telegram(0x3496, 12);
constexpr uint16_t kErrorCode = GET_CAMERA_TYPE | protocol::RESPONSE_ERROR_CODE;

Bytes ErrorAnswer(uint32_t word) {
    Bytes parameters(4);
    protocol::WriteU32(parameters.data(), word);
    return Telegram(kErrorCode, 9, parameters);
}

Bytes BadChecksum(Bytes telegram) {
    telegram.back() ^= 0xFF;
    return telegram;
}

struct ExchangeCase {
    const char* name;
    std::vector<Bytes> answer;   // chunks on the control-in endpoint, one per transfer
    uint32_t responseLength;
    uint32_t result;
    Bytes copied;                // what the caller's buffer starts with (empty: not checked)
    bool untouched;              // the caller's buffer keeps its contents
    bool doneFlag;
    const char* line;            // a line the exchange logs
};

std::vector<ExchangeCase> ExchangeCases() {
    const Bytes answer12(kAnswer.begin(), kAnswer.end() - 1);
    const Bytes error9 = ErrorAnswer(0x80001006);
    return {
        {"plain", {kAnswer}, 23, 0, answer12, false, false, "Control_Command: command succeeded (1) 0x190"},
        {"answer behind done in one transfer", {Joined(kDone, kAnswer)}, 23, 0, answer12, false, true,
         "ERROR %s Control_Command: BufferCopy imagetransfer size 13"},
        {"lone done first", {kDone, kAnswer}, 23, 0, answer12, false, true,
         "Control_Command: command succeeded (2) 0x717"},
        {"done behind the answer", {Joined(kAnswer, kDone)}, 23, 0, answer12, false, true,
         "Control_Command: post IMAGE_TRANSFER_DONE_MSG set flag \r\n"},
        {"error answer to a 7-byte reader", {error9}, 7, 0x80001006, Bytes(error9.begin(), error9.begin() + 7),
         false, false, "ERROR %s Control_Command: com 0x110 RESPONSE_ERROR_CODE error 0x80001006"},
        {"not supported under the mask", {ErrorAnswer(0x8AB01020)}, 9, 0x8AB01020, {}, false, false,
         " Control_Command: com 0x110 FIRMWARE_NOT_SUPPORTED"},
        {"another answer first", {kOtherAnswer, kAnswer}, 23, 0, answer12, false, false,
         "Control_Command: command succeeded (3)"},
        {"another answer twice", {kOtherAnswer, kOtherAnswer}, 23, usb::kWrongResponseCode, {}, false, false,
         "ERROR %s Control_Command: Data error com_out 0x3496 should be 0x0190 size 12"},
        {"bad checksum", {BadChecksum(kAnswer)}, 23, usb::kChecksumOrSize, {}, true, false,
         "checksum data error is 0x"},
        // Sound but longer than the caller's room: nothing is copied, and the caller is
        // told so instead of reading its stale buffer as the answer.
        {"answer longer than the room", {Telegram(0x0190, 40)}, 23, usb::kResponseBufferTooSmall, {}, true, false,
         "ERROR %s Control_Command: response 0x0190 size 39 exceeds buffer size 23"},
        {"answer one byte too long for the room", {Telegram(0x0190, 25)}, 23, usb::kResponseBufferTooSmall, {}, true,
         false, "checksum size error is 24, expected 23"},
        {"long answer with a bad checksum", {BadChecksum(Telegram(0x0190, 40))}, 23, usb::kChecksumOrSize, {}, true,
         false, "checksum data error is 0x"},
    };
}

class Exchange : public ScriptedCamera, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchange, ResultCopyFlagAndLogLine) {
    const ExchangeCase& c = GetParam();
    void* handle = Open();
    tz3usb::DeviceEntry* entry = tz3usb::FindEntryByHandle(handle);
    ASSERT_NE(entry, nullptr);
    entry->image_done_flag.store(0);
    script_.respond = [&](const Bytes&) { return c.answer; };
    const std::size_t mark = LogMark();

    Bytes command = Telegram(GET_CAMERA_TYPE, 5);
    command.back() = 0;  // the library completes the checksum
    std::vector<uint8_t> response(c.responseLength, 0xEE);
    EXPECT_EQ(Control_Command(handle, command.data(), 5, response.data(), c.responseLength), c.result);

    EXPECT_EQ(script_.Written().back(), Telegram(GET_CAMERA_TYPE, 5));
    if (c.untouched) {
        EXPECT_TRUE(std::all_of(response.begin(), response.end(), [](uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_TRUE(std::equal(c.copied.begin(), c.copied.end(), response.begin()));
    EXPECT_EQ(entry->image_done_flag.load(), c.doneFlag ? 1 : 0);

    std::string line = c.line;
    const auto placeholder = line.find("%s");
    const std::string log = LogSince(mark);
    if (placeholder != std::string::npos) {
        // An error line: "ERROR", the time, the handle, the text.
        EXPECT_NE(log.find("ERROR "), std::string::npos);
        line = line.substr(placeholder + 3);
    }
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.result == 0x8AB01020) {
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(ControlCommand, Exchange, ::testing::ValuesIn(ExchangeCases()),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

using ControlCommand = ScriptedCamera;

TEST_F(ControlCommand, SizeFieldBeyondTheCommandIsSentUnchanged) {
    void* handle = Open();
    const Bytes command = {0x10, 0x01, 0x09, 0x00, 0x77};  // says 9 bytes, holds 5
    uint8_t response[23] = {};
    Control_Command(handle, command.data(), static_cast<uint32_t>(command.size()), response, sizeof response);
    EXPECT_EQ(script_.Written().back(), command);
}

TEST_F(ControlCommand, CommandLongerThanTheBufferIsRefusedUnsent) {
    void* handle = Open();
    const std::size_t sentBefore = script_.Written().size();
    std::vector<uint8_t> command(513, 0);
    protocol::WriteU16(command.data(), protocol::code::PROGFLASH);
    protocol::WriteU16(command.data() + 2, 513);
    uint8_t response[9] = {};
    EXPECT_EQ(Control_Command(handle, command.data(), 513, response, sizeof response), usb::kWrongParameter);
    EXPECT_EQ(script_.Written().size(), sentBefore);
}

TEST_F(ControlCommand, NoAnswerTimesOutAfterThreeTries) {
    void* handle = Open();
    const uint32_t commandTimeout[1] = {30};
    ASSERT_EQ(Set_Timeouts(handle, commandTimeout, 4), 0u);
    script_.respond = [](const Bytes&) { return std::vector<Bytes>{}; };
    const std::size_t mark = LogMark();
    uint8_t command[5] = {0x10, 0x01, 0x05, 0x00, 0x00};
    uint8_t response[23] = {};
    EXPECT_EQ(Control_Command(handle, command, 5, response, sizeof response), usb::kTimeout);
    const std::string log = LogSince(mark);
    for (const char* attempt : {"(0)", "(1)", "(2)"}) {
        EXPECT_NE(log.find(std::string("rw_usb: timeout transfer 0x0110 ") + attempt), std::string::npos) << log;
    }
    EXPECT_NE(log.find("ERROR "), std::string::npos);
    EXPECT_NE(log.find("Control_Command: read data failure (1) 0x110"), std::string::npos);
}

TEST_F(ControlCommand, SetTimeoutsTakesOnlyTheValuesTheLengthCovers) {
    void* handle = Open();
    tz3usb::DeviceEntry* entry = tz3usb::FindEntryByHandle(handle);
    ASSERT_NE(entry, nullptr);
    const uint32_t times[3] = {111, 2222, 3333};
    ASSERT_EQ(Set_Timeouts(handle, times, 4), 0u);
    EXPECT_EQ(entry->command_timeout, 111u);
    EXPECT_EQ(entry->BulkControlIn->TimeOut, 222u);
    EXPECT_EQ(entry->BulkControlOut->TimeOut, 111u);
    EXPECT_EQ(entry->image_timeout, 3000u);
    EXPECT_EQ(entry->transfer_timeout, 1000u);
    ASSERT_EQ(Set_Timeouts(handle, times, 12), 0u);
    EXPECT_EQ(entry->image_timeout, 2222u);
    EXPECT_EQ(entry->transfer_timeout, 3333u);
    EXPECT_NE(Log().find("Set_Timeouts:: transfer 3333"), std::string::npos);
}

TEST_F(ControlCommand, BulkTransferReadsTheEndOfImageMessageOnlyWhenNoCommandSawIt) {
    void* handle = Open();
    tz3usb::DeviceEntry& entry = *tz3usb::FindEntryByHandle(handle);
    struct Case {
        uint8_t flag;
        bool queued;
        const char* line;
        uint32_t result;
    };
    const Case cases[] = {
        {1, false, "Bulk_transfer: flag IMAGE_TRANSFER_DONE_MSG received", 0},
        {0, true, "Bulk_transfer: IMAGE_TRANSFER_DONE_MSG received 5", 0},
        {0, false, "Bulk_transfer: no IMAGE_TRANSFER_DONE_MSG so image lost", protocol::usb::kImageLost},
    };
    for (const Case& c : cases) {
        entry.image_done_flag.store(c.flag);
        if (c.queued) script_.Queue(kDone);
        const std::size_t mark = LogMark();
        EXPECT_EQ(tz3usb::Bulk_transfer(entry), c.result) << c.line;
        EXPECT_NE(LogSince(mark).find(c.line), std::string::npos) << c.line;
        EXPECT_EQ(entry.image_done_flag.load(), c.flag);  // never cleared here
    }
}

// An image thread waiting for image data that never comes does not see the close's
// request to end; the close cancels its transfer and waits for it to end.
TEST_F(ControlCommand, CloseEndsAnImageThreadStuckInATransfer) {
    void* handle = Open();
    void* event = Tz3_Create_Event();
    ASSERT_NE(event, nullptr);
    std::vector<uint8_t> buffer(4096);
    uint32_t status = 0;
    ASSERT_EQ(Set_Image_Buffer(handle, event, 0, 0, 0, 0, buffer.data(), 4096, &status), 0u);
    EXPECT_EQ(Tz3_Wait_Event(event, 50), 0);  // waiting for its data
    EXPECT_EQ(Close_Cam(&handle), 0u);
    EXPECT_EQ(Tz3_Wait_Event(event, 0), 1);  // finished before the close returned
    const std::string log = Log();
    const auto threadExit = log.find("image_thread exit");
    ASSERT_NE(threadExit, std::string::npos);
    EXPECT_LT(threadExit, log.find("Close_Cam: handle"));
    Tz3_Close_Event(event);
}

// The open's own telegrams: camera link read and switched on, interface queried, any
// image transfer left in the camera cancelled.
TEST_F(ControlCommand, FreshOpenSendsTheCameraLinkAndInterfaceTelegrams) {
    script_.respond = [](const Bytes& command) {
        if (protocol::TelegramCode(command) == protocol::code::GET_CL_CONFIGURATION) {
            // L without bit 2: the library switches it on.
            return std::vector<Bytes>{Telegram(0x3496, 12, {0x00, 0x2D, 0x31, 0x01, 0x01, 0x08, 0x03})};
        }
        return DefaultAnswer(command);
    };
    void* handle = Open();
    std::vector<uint16_t> codes;
    for (const Bytes& command : script_.Written()) codes.push_back(protocol::TelegramCode(command));
    const std::vector<uint16_t> expected = {0x3416, 0x3516, 0x3216, 0x1116, 0x0715};
    EXPECT_EQ(codes, expected);
    const Bytes set = script_.Written()[1];
    EXPECT_EQ(set[8], 0x05);  // L with bit 2 set, F, D and T as answered
    EXPECT_EQ(protocol::ReadU32(set.data() + 4), 20000000u);
    tz3usb::DeviceEntry* entry = tz3usb::FindEntryByHandle(handle);
    EXPECT_EQ(entry->clock_frequency, 40000000u);  // as the SET answer says
    EXPECT_EQ(entry->interface_params_ok, 1u);
    EXPECT_NE(Log().find("Open_Cam_Ext: cl_param F:40Mhz,L:0x4,D:8,T:0x0"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Open_Cam_Ext: cl_baud 115200"), std::string::npos);
    EXPECT_NE(Log().find("Open_Cam_Ext: USB Zentrill connected."), std::string::npos);
}

}  // namespace
