#include "programmer/library_binding/telegrams.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <numeric>
#include <vector>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "tests/programmer/library_binding/param_name.h"

namespace vrdmon {
namespace {

using Bytes = std::vector<uint8_t>;

// A telegram as the library sends it: the builder's bytes with the checksum completed.
Bytes Completed(const std::function<std::size_t(std::span<uint8_t>)>& build) {
    std::array<uint8_t, kBlockFrameSize> frame{};
    const std::size_t size = build(frame);
    EXPECT_TRUE(protocol::CompleteChecksum(frame));
    return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
}

struct ExampleCase {
    const char* name;
    std::function<std::size_t(std::span<uint8_t>)> build;
    Bytes expected;
};

class TelegramExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(TelegramExampleTest, MatchesByteForByteOnceChecksummed) {
    EXPECT_EQ(Completed(GetParam().build), GetParam().expected);
}

TEST_P(TelegramExampleTest, BuilderLeavesTheChecksumByteToTheLibrary) {
    std::array<uint8_t, kBlockFrameSize> frame;
    frame.fill(0xEE);
    const std::size_t size = GetParam().build(frame);
    ASSERT_EQ(size, GetParam().expected.size());
    EXPECT_EQ(frame[size - 1], 0xEE);
}

TEST_P(TelegramExampleTest, AnyChangedByteFailsTheChecksum) {
    const Bytes good = GetParam().expected;
    ASSERT_TRUE(protocol::ChecksumValid(good));
    for (std::size_t i = 0; i < good.size(); ++i) {
        // The size field is part of the test too: changing it moves the checksum byte.
        Bytes changed = good;
        changed[i] = static_cast<uint8_t>(changed[i] + 1);
        EXPECT_FALSE(protocol::ChecksumValid(changed)) << "byte " << i << " changed";
    }
}

Bytes BlockOf18AtF8000() {
    Bytes t = {0x03, 0x11, 0x1F, 0x00, 0x00, 0x80, 0x0F, 0x00, 0x11, 0x80, 0x0F, 0x00};
    for (uint8_t i = 0; i < 18; ++i) t.push_back(static_cast<uint8_t>(0xA0 + i));
    t.push_back(std::accumulate(t.begin(), t.end(), uint8_t{0},
                                [](uint8_t a, uint8_t b) { return static_cast<uint8_t>(a + b); }));
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Telegrams, TelegramExampleTest,
    ::testing::Values(
        ExampleCase{"CloseDevice",
                    [](std::span<uint8_t> out) { return BuildRangeTelegram(out, protocol::code::CLOSEDEVICE, 0, 0); },
                    {0x03, 0x00, 0x0D, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}},
        ExampleCase{"GetCameraType",
                    [](std::span<uint8_t> out) { return BuildShortTelegram(out, protocol::code::GET_CAMERA_TYPE); },
                    {0x10, 0x01, 0x05, 0x00, 0x16}},
        ExampleCase{"Reboot",
                    [](std::span<uint8_t> out) { return BuildShortTelegram(out, protocol::code::REBOOT); },
                    {0x04, 0x17, 0x05, 0x00, 0x20}},
        ExampleCase{"ReadFlash18AtF8000",
                    [](std::span<uint8_t> out) {
                        return BuildRangeTelegram(out, protocol::code::READFLASH, 0xF8000, 0xF8000 + 17);
                    },
                    {0x03, 0x14, 0x0D, 0x00, 0x00, 0x80, 0x0F, 0x00, 0x11, 0x80, 0x0F, 0x00, 0x53}},
        ExampleCase{"ProgFlash18",
                    [](std::span<uint8_t> out) {
                        std::array<uint8_t, 18> data;
                        for (uint8_t i = 0; i < 18; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
                        return BuildBlockTelegram(out, protocol::code::PROGFLASH, 0xF8000, data);
                    },
                    BlockOf18AtF8000()}),
    testing_support::ByName());

struct BlockCase {
    const char* name;
    std::size_t count;
    uint32_t firstAddress;
    std::size_t expectedSize;  // 0: refused
};

class BlockTelegramTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTelegramTest, SizeAddressesAndData) {
    const BlockCase& c = GetParam();
    Bytes data(c.count);
    std::iota(data.begin(), data.end(), uint8_t{1});
    std::array<uint8_t, kBlockFrameSize> frame{};
    const std::size_t size = BuildBlockTelegram(frame, protocol::code::PROGFIXED, c.firstAddress, data);
    ASSERT_EQ(size, c.expectedSize);
    if (size == 0) {
        EXPECT_EQ(frame, (std::array<uint8_t, kBlockFrameSize>{})) << "a refused block writes nothing";
        return;
    }
    EXPECT_EQ(protocol::TelegramCode(frame), protocol::code::PROGFIXED);
    EXPECT_EQ(protocol::TelegramSize(frame), size);
    EXPECT_EQ(protocol::ReadU32(&frame[4]), c.firstAddress);
    EXPECT_EQ(protocol::ReadU32(&frame[8]), c.firstAddress + c.count - 1);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.begin() + 12));
}

INSTANTIATE_TEST_SUITE_P(Counts, BlockTelegramTest,
                         ::testing::Values(BlockCase{"Full", 256, 0x1000, 269}, BlockCase{"Last18", 18, 0xF8000, 31},
                                           BlockCase{"OneByte", 1, 0xFFFFF, 14}, BlockCase{"Empty", 0, 0x1000, 0},
                                           BlockCase{"TooLong", 257, 0x1000, 0}),
                         testing_support::ByName());

TEST(TelegramBuilders, RefuseABufferTooSmall) {
    std::array<uint8_t, 12> small{};
    EXPECT_EQ(BuildRangeTelegram(small, protocol::code::ERASEFLASH, 0, 0), 0u);
    EXPECT_EQ(BuildShortTelegram(std::span<uint8_t>(small).first(4), protocol::code::REBOOT), 0u);
    std::array<uint8_t, 30> data{};
    std::array<uint8_t, 42> frame{};
    EXPECT_EQ(BuildBlockTelegram(frame, protocol::code::PROGFLASH, 0, data), 0u);
}

TEST(TelegramResponses, ErrorBitsMakeAnErrorResponseCarryingTheWordAtOffset4) {
    // 0x11C3 answers PROGFLASH with the error bits set; its outcome is the word at 4.
    Bytes response = {0xC3, 0x11, 0x09, 0x00, 0x58, 0x10, 0x00, 0x80, 0x00};
    ASSERT_TRUE(protocol::CompleteChecksum(response));
    EXPECT_TRUE(protocol::IsErrorResponse(protocol::TelegramCode(response)));
    EXPECT_EQ(protocol::ReadU32(&response[4]), protocol::firmware::kProgramFailed);

    EXPECT_FALSE(protocol::IsErrorResponse(protocol::ResponseCodeFor(protocol::code::PROGFLASH)));
    EXPECT_EQ(protocol::ResponseCodeFor(protocol::code::CLOSEDEVICE), 0x0083);
    EXPECT_EQ(protocol::ResponseCodeFor(protocol::code::ERASEFLASH), 0x1083);
}

TEST(ProgrammerTelegramTable, ReadFlashRoomHoldsAFullBlockResponse) {
    const auto readFlash = FindProgrammerTelegram(protocol::code::READFLASH);
    ASSERT_TRUE(readFlash.has_value());
    EXPECT_GE(readFlash->responseRoom, kReadFlashDataOffset + protocol::kMaxBlockData);
    for (const ProgrammerTelegram& telegram : kProgrammerTelegrams) {
        if (telegram.layout == TelegramLayout::kBlock) {
            EXPECT_EQ(telegram.commandLength, 269u) << telegram.name;
        }
        EXPECT_LE(telegram.responseRoom, protocol::kTransferBufferSize) << telegram.name;
    }
    EXPECT_FALSE(FindProgrammerTelegram(protocol::code::REQUEST_IMAGE).has_value());
}

}  // namespace
}  // namespace vrdmon
