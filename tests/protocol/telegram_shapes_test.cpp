// The programmer, the library and the emulated camera all build and read telegrams with
// these functions, so an offset that is wrong in them is wrong on both sides of every
// exchange and no end-to-end test sees it. These cases hold the builders to the
// camera's byte layout, written out by hand, and the readers to what the builders write
// and to answers that end too soon.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Builder = std::function<std::size_t(std::span<uint8_t>)>;

// What the builder writes, checksum completed as the library and the camera complete it.
Bytes Built(const Builder& build) {
    // The full transfer buffer, zeroed, so a builder is never refused for lack of room here.
    std::array<uint8_t, protocol::kTransferBufferSize> room{};
    // A builder returns the number of bytes it wrote, or zero when it refuses.
    const std::size_t size = build(room);
    EXPECT_GT(size, 0u);
    // CompleteChecksum gets the whole room and must report success. The result is then cut to the
    // written size, so the zeros after it never enter a comparison.
    EXPECT_TRUE(protocol::CompleteChecksum(room));
    return Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size));
}

// `fields` laid out after code and size, checksum appended.
Bytes Telegram(uint16_t code, std::initializer_list<uint8_t> fields) {
    // The code goes low byte first into bytes 0 and 1, the size into byte 2, and byte 3 stays
    // zero. With two fields the telegram is 4 + 2 + 1 = 7 bytes, so t[2] is 7.
    Bytes t = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 0, 0};
    t.insert(t.end(), fields);
    // A placeholder for the checksum, so the size below counts it.
    t.push_back(0);
    // The size counts header, fields and checksum in a single byte, so hand-laid telegrams here
    // must stay below 256 bytes.
    t[2] = static_cast<uint8_t>(t.size());
    // The checksum covers every byte before it.
    t.back() = protocol::Checksum(std::span(t).first(t.size() - 1));
    return t;
}

// One builder and the exact bytes it must produce; the name becomes the test's suffix.
struct LayoutCase {
    std::string name;
    Builder build;
    Bytes expected;
};

class BuilderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BuilderLayout, WritesTheCamerasByteLayout) { EXPECT_EQ(Built(GetParam().build), GetParam().expected); }

// The room is one byte short of the expected telegram and filled with 0xEE. The builder must
// return zero and leave every byte 0xEE, so it writes no partial telegram. Expected must not be
// empty.
TEST_P(BuilderLayout, RefusesARoomOneByteShortWithoutWriting) {
    const std::size_t size = GetParam().expected.size();
    Bytes room(size - 1, 0xEE);
    EXPECT_EQ(GetParam().build(room), 0u);
    EXPECT_EQ(room, Bytes(size - 1, 0xEE));
}

namespace code = protocol::code;

// Field values have distinct bytes, so a swapped or misplaced field shows in the comparison. For
// the baudrate, 115200 is 0x0001C200 and is written 00 C2 01 00 after the answer code.
// ImageTransferDone has no fields, so it is header plus checksum, 5 bytes.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BuilderLayout,
    ::testing::Values(
        LayoutCase{"SetClConfiguration",
                   [](std::span<uint8_t> out) {
                       // 0x04030201 comes first, written 01 02 03 04, followed by the three
                       // one-byte fields 05 06 07.
                       return protocol::BuildClConfiguration(out, code::SET_CL_CONFIGURATION,
                                                             {0x04030201, 0x05, 0x06, 0x07});
                   },
                   Telegram(code::SET_CL_CONFIGURATION, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07})},
        LayoutCase{"ClBaudrateAnswer", [](std::span<uint8_t> out) { return protocol::BuildClBaudrateAnswer(out, 115200); },
                   Telegram(protocol::ResponseCodeFor(code::GET_CL_BAUDRATE), {0x00, 0xC2, 0x01, 0x00})},
        LayoutCase{"UsbInterfaceQuery", [](std::span<uint8_t> out) { return protocol::BuildUsbInterfaceQuery(out); },
                   Telegram(code::GET_USB_INTERFACE_PARAMS, {0x03, 0x00})},
        LayoutCase{"UsbInterfaceSetting",
                   [](std::span<uint8_t> out) {
                       // The selector is written as 03 00 and 0x0201 as 01 02, followed by four
                       // zero bytes.
                       return protocol::BuildUsbInterfaceParams(out, code::SET_USB_INTERFACE_PARAMS,
                                                                {protocol::kUsbInterfaceSelector, 0x0201});
                   },
                   Telegram(code::SET_USB_INTERFACE_PARAMS, {0x03, 0x00, 0x01, 0x02, 0, 0, 0, 0})},
        LayoutCase{"ReadImagesFromSegment",
                   [](std::span<uint8_t> out) {
                       // A 16-bit segment and then two 32-bit values, each low byte first: 01 02,
                       // then 03 to 06, then 07 to 0A.
                       return protocol::BuildReadImagesFromSegment(out, code::READ_IMAGES_FROM_SEGMENT,
                                                                   {0x0201, 0x06050403, 0x0A090807});
                   },
                   Telegram(code::READ_IMAGES_FROM_SEGMENT, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A})},
        LayoutCase{"CancelImageTransfer",
                   [](std::span<uint8_t> out) { return protocol::BuildCancelImageTransfer(out, code::CANCEL_IMAGE_TRANSFER); },
                   Telegram(code::CANCEL_IMAGE_TRANSFER, {0x00, 0x00})},
        LayoutCase{"ImageTransferDone", [](std::span<uint8_t> out) { return protocol::BuildImageTransferDone(out); },
                   Telegram(code::IMAGE_TRANSFER_DONE_MSG, {})},
        LayoutCase{"CameraTypeAnswer",
                   [](std::span<uint8_t> out) { return protocol::BuildCameraTypeAnswer(out, {0x0D30, 0x031E, 0x0012D687}); },
                   Telegram(protocol::ResponseCodeFor(code::GET_CAMERA_TYPE),
                            {0x30, 0x0D, 0x1E, 0x03, 0x87, 0xD6, 0x12, 0x00})},
        LayoutCase{"ErrorResponse",
                   [](std::span<uint8_t> out) {
                       // The response code is spelled out as 0x11C3 rather than derived, so the
                       // error builder's code is held to a fixed number. The error word follows as
                       // four bytes.
                       return protocol::BuildErrorResponse(out, code::PROGFLASH, protocol::firmware::kProgramFailed);
                   },
                   Telegram(0x11C3, {0x58, 0x10, 0x00, 0x80})},
        LayoutCase{"ReadFlashAnswer",
                   [](std::span<uint8_t> out) {
                       const std::array<uint8_t, 3> data = {0xA0, 0xA1, 0xA2};
                       // Three data bytes from 0xF8000 make the last address 0xF8002. The first
                       // address is written 00 80 0F 00 and the last 02 80 0F 00, then the data
                       // follows.
                       return protocol::BuildBlockTelegram(out, protocol::ResponseCodeFor(code::READFLASH), 0xF8000, data);
                   },
                   Telegram(protocol::ResponseCodeFor(code::READFLASH),
                            {0x00, 0x80, 0x0F, 0x00, 0x02, 0x80, 0x0F, 0x00, 0xA0, 0xA1, 0xA2})}),
    [](const ::testing::TestParamInfo<LayoutCase>& row) { return row.param.name; });

// Each reader against the bytes a builder wrote, and against the same bytes cut one
// byte before the end of its last field.
struct ReaderCase {
    std::string name;
    Builder build;
    std::function<bool(std::span<const uint8_t>)> readsBack;  // false: nothing or other values
    // The offset just past the last field. For the CL configuration it is 11: 4 header bytes, a
    // 32-bit value and three single bytes.
    std::size_t fieldsEnd;
};

class ReaderBytes : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderBytes, ReadsBackWhatTheBuilderWrote) { EXPECT_TRUE(GetParam().readsBack(Built(GetParam().build))); }

// Cut to one byte before fieldsEnd, the reader must give nothing. The ASSERT stops a row whose
// fieldsEnd lies beyond the built telegram.
TEST_P(ReaderBytes, GivesNothingForBytesThatEndInsideTheFields) {
    const Bytes whole = Built(GetParam().build);
    ASSERT_LE(GetParam().fieldsEnd, whole.size());
    EXPECT_FALSE(GetParam().readsBack(std::span(whole).first(GetParam().fieldsEnd - 1)));
}

// False when the reader gave nothing, so an empty result never counts as a match.
template <typename T>
bool Is(const std::optional<T>& read, const T& wanted) {
    return read.has_value() && *read == wanted;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReaderBytes,
    ::testing::Values(
        ReaderCase{"ClConfiguration",
                   [](std::span<uint8_t> out) {
                       // Built with the answer code, the form in which this reader meets the
                       // telegram.
                       return protocol::BuildClConfiguration(out, protocol::ResponseCodeFor(code::GET_CL_CONFIGURATION),
                                                             {40000000, 0x05, 8, 0xFE});
                   },
                   [](std::span<const uint8_t> bytes) {
                       const auto c = protocol::ReadClConfiguration(bytes);
                       // All four fields are checked and their values differ, so two swapped
                       // offsets cannot pass.
                       return c && c->F == 40000000 && c->L == 0x05 && c->D == 8 && c->T == 0xFE;
                   },
                   11},
        ReaderCase{"ClBaudrate", [](std::span<uint8_t> out) { return protocol::BuildClBaudrateAnswer(out, 0x89ABCDEF); },
                   [](std::span<const uint8_t> bytes) { return Is(protocol::ReadClBaudrate(bytes), 0x89ABCDEFu); }, 8},
        ReaderCase{"UsbInterfaceQuerySelector",
                   [](std::span<uint8_t> out) { return protocol::BuildUsbInterfaceQuery(out); },
                   [](std::span<const uint8_t> bytes) {
                       // The selector is read back from the query itself: 4 header bytes and a
                       // 2-byte selector give fieldsEnd 6.
                       return Is(protocol::ReadUsbInterfaceSelector(bytes), protocol::kUsbInterfaceSelector);
                   },
                   6},
        ReaderCase{"UsbInterfaceAnswer",
                   [](std::span<uint8_t> out) {
                       return protocol::BuildUsbInterfaceParams(
                           out, protocol::ResponseCodeFor(code::GET_USB_INTERFACE_PARAMS), {7, 0xBEEF});
                   },
                   [](std::span<const uint8_t> bytes) {
                       const auto p = protocol::ReadUsbInterfaceParams(bytes);
                       return p && p->selector == 7 && p->value == 0xBEEF;
                   },
                   8},
        ReaderCase{"SegmentImages",
                   [](std::span<uint8_t> out) {
                       return protocol::BuildReadImagesFromSegment(out, code::READ_IMAGES_FROM_SEGMENT,
                                                                   {0xFFFF, 1, 0xFFFFFFFF});
                   },
                   [](std::span<const uint8_t> bytes) {
                       const auto s = protocol::ReadSegmentImages(bytes);
                       // The extremes 0xFFFF and 0xFFFFFFFF beside 1 catch a field that is read
                       // too narrow or from the wrong offset.
                       return s && s->segment == 0xFFFF && s->first == 1 && s->last == 0xFFFFFFFF;
                   },
                   14},
        ReaderCase{"CancelWord",
                   [](std::span<uint8_t> out) {
                       // The third argument sets the cancel word, while the layout row above uses
                       // the builder's default and expects 00 00.
                       return protocol::BuildCancelImageTransfer(out, code::CANCEL_IMAGE_TRANSFER, 0x1234);
                   },
                   [](std::span<const uint8_t> bytes) { return Is(protocol::ReadCancelWord(bytes), uint16_t{0x1234}); }, 6},
        ReaderCase{"CameraTypeAnswer",
                   [](std::span<uint8_t> out) { return protocol::BuildCameraTypeAnswer(out, {0x0D30, 0, 0xFEDCBA98}); },
                   [](std::span<const uint8_t> bytes) {
                       const auto a = protocol::ReadCameraTypeAnswer(bytes);
                       // A zero running version sits between two nonzero fields, so a reader that
                       // misplaced it would also misplace serialNumber.
                       return a && a->type == 0x0D30 && a->runningVersion == 0 && a->serialNumber == 0xFEDCBA98;
                   },
                   12},
        ReaderCase{"RangeAddresses",
                   [](std::span<uint8_t> out) { return protocol::BuildRangeTelegram(out, code::READFLASH, 0xE0000, 0xE00FF); },
                   [](std::span<const uint8_t> bytes) {
                       const auto a = protocol::ReadTelegramAddresses(bytes);
                       return a && a->first == 0xE0000 && a->last == 0xE00FF;
                   },
                   12},
        ReaderCase{"ErrorWord",
                   [](std::span<uint8_t> out) {
                       // The error word directly follows the 4-byte header, so fieldsEnd is 4 + 4
                       // = 8.
                       return protocol::BuildErrorResponse(out, code::CLOSEDEVICE, protocol::firmware::kCodeAreaChecksum);
                   },
                   [](std::span<const uint8_t> bytes) {
                       return Is(protocol::ReadErrorWord(bytes), protocol::firmware::kCodeAreaChecksum);
                   },
                   8}),
    [](const ::testing::TestParamInfo<ReaderCase>& row) { return row.param.name; });

// An ordinary answer with 0x8000100D in its first address field must yield no error word, so
// ReadErrorWord relies on more than the four bytes after the header.
TEST(ErrorWord, AnOrdinaryAnswerCarriesNone) {
    const Bytes answer = Built([](std::span<uint8_t> out) {
        return protocol::BuildRangeTelegram(out, protocol::ResponseCodeFor(code::CLOSEDEVICE), 0x8000100D, 0);
    });
    EXPECT_FALSE(protocol::ReadErrorWord(answer).has_value());
}

TEST(BlockData, IsWhatLiesBetweenTheAddressesAndTheChecksum) {
    const std::array<uint8_t, 4> data = {1, 2, 3, 4};
    const Bytes block = Built(
        [&](std::span<uint8_t> out) { return protocol::BuildBlockTelegram(out, code::PROGFIXED, 0xF8000, data); });
    // The span covers only the bytes after both addresses and before the checksum, here exactly 1,
    // 2, 3, 4.
    const std::span<const uint8_t> read = protocol::BlockData(block);
    EXPECT_EQ(Bytes(read.begin(), read.end()), Bytes(data.begin(), data.end()));
    // A telegram cut to kRangeTelegramSize holds no data, and BlockData then gives an empty span.
    EXPECT_TRUE(protocol::BlockData(std::span(block).first(protocol::kRangeTelegramSize)).empty());
}

}  // namespace
