// Preparing each slot's image in the staging area before it is programmed, and the
// checks and stamps used on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "programmer/engine/image_preparation.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/firmware/embedded_packet.h"
#include "protocol/telegram.h"
#include "tests/programmer/engine/recording_view.h"

namespace vrdmon::test {
namespace {

// The range is inclusive: 0..4 sums 0xFF+0xFF+0x01+0xFF+0x80 = 894 = 0x37E, 2..2 is the single
// byte 1, and a first index past the last gives 0.
TEST(ImageChecks, ByteSum32IsBlankAndSerialDigits) {
    const uint8_t bytes[] = {0xFF, 0xFF, 0x01, 0xFF, 0x80};
    struct SumCase {
        uint32_t first, last, sum;
    } sums[] = {{0, 4, 0x37E}, {2, 2, 1}, {3, 2, 0}, {4, 0, 0}};
    for (const SumCase& c : sums) EXPECT_EQ(ByteSum32(bytes, c.first, c.last), c.sum) << c.first << ".." << c.last;
    std::vector<uint8_t> large(0x18000, 0xFF);
    // The sum here is 0x18000 × 0xFF = 25,067,520, which only fits if the running sum is kept in
    // 32 bits.
    EXPECT_EQ(ByteSum32(large.data(), 0, 0x17FFF), 0x18000u * 0xFF);  // no narrowing on the way

    // IsBlank is true when the first n bytes are all 0xFF, and trivially so for n = 0; byte 2
    // (0x01) spoils n = 3, and the 0x80 spoils the run from byte 3.
    EXPECT_TRUE(IsBlank(bytes, 0));
    EXPECT_TRUE(IsBlank(bytes, 2));
    EXPECT_FALSE(IsBlank(bytes, 3));
    EXPECT_FALSE(IsBlank(bytes + 3, 2));

    // Eight zero-padded decimal digits, each followed by a zero byte, 16 bytes in all: 1234567 %
    // 100000 = 34567, and adding 19700000 gives "19734567".
    struct DigitCase {
        uint32_t value;
        const char* digits;
    } digits[] = {{1234567 % 100000 + 19700000, "19734567"}, {42 % 100000 + 19700000, "19700042"}, {7, "00000007"}};
    for (const DigitCase& c : digits) {
        uint8_t out[18];
        // The 0xEE fill makes any write past byte 15 visible.
        std::fill(std::begin(out), std::end(out), 0xEE);
        WriteSerialDigits(c.value, out);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(out[2 * i], c.digits[i]) << c.value << " digit " << i;
            EXPECT_EQ(out[2 * i + 1], 0) << c.value;
        }
        EXPECT_EQ(out[16], 0xEE) << "writes 16 bytes only";
    }
}

class SlotPreparation : public ::testing::Test {
protected:
    // The embedded packet is loaded before each test, with 0 meaning success, so slot images
    // already sit in the staging area.
    void SetUp() override { ASSERT_EQ(logic.LoadUpdatePacket(), 0u); }
    uint32_t U32(uint32_t at) const { return protocol::ReadU32(staging.Data() + at); }

    RecordingView view;
    CameraConnection connection;
    ImageStagingArea staging;
    ProgrammerLogic logic{view, connection, staging, EmbeddedUpdatePacket()};
    // The -7 sentinels show whether PrepareSlotImage wrote its outputs; the not-ready test relies
    // on first staying -7.
    int64_t first = -7, last = -7, count = -7;
};

TEST_F(SlotPreparation, EmbeddedPacketSlotsInUpdateOrder) {
    // Copies of the images where the packet load placed them, taken before preparation moves them
    // to offset 0.
    const std::vector<uint8_t> velpo(staging.Data() + 0xA0000, staging.Data() + 0xA0000 + 149445);
    const std::vector<uint8_t> muro(staging.Data() + 0xF0000, staging.Data() + 0xF0000 + 3914);

    // Slots go in update order 1, 0, 2, and the range is inclusive, so count = 149444 - 0 + 1; the
    // word at 28 holds the count less 32.
    ASSERT_EQ(logic.PrepareSlotImage(1, first, last, count), 1);
    EXPECT_EQ((std::array<int64_t, 3>{first, last, count}), (std::array<int64_t, 3>{0, 149444, 149445}));
    EXPECT_TRUE(std::equal(velpo.begin(), velpo.end(), staging.Data()));
    EXPECT_EQ(U32(28), 149413u);

    ASSERT_EQ(logic.PrepareSlotImage(0, first, last, count), 1);
    // Slot 0 is prepared in place: 0xF7FFF - 0xE0000 + 1 = 0x18000 bytes, with the entry's version
    // record written at 0xF7FE0.
    EXPECT_EQ((std::array<int64_t, 3>{first, last, count}), (std::array<int64_t, 3>{0xE0000, 0xF7FFF, 0x18000}));
    EXPECT_EQ(ImageVersionRecord::Parse(staging.Data() + 0xF7FE0), logic.packetEntries[0].version);
    EXPECT_EQ(U32(0xF7FF4), 0x00F10AF4u);  // covers the USB configuration image lying inside

    ASSERT_EQ(logic.PrepareSlotImage(2, first, last, count), 1);
    EXPECT_EQ((std::array<int64_t, 3>{first, last, count}), (std::array<int64_t, 3>{0, 3913, 3914}));
    EXPECT_TRUE(std::equal(muro.begin(), muro.end(), staging.Data()));
    EXPECT_EQ(logic.messageLog.Count(), 2u) << "the two selected lines, no warning for a short FPGA image";
}

// Preparing must not spoil the staged sources: the second round's images equal the first's, found
// in push order (slot 1 at 0, slot 0 at 1, slot 2 at 2).
TEST_F(SlotPreparation, ASecondRunPreparesTheSameImages) {
    std::vector<std::vector<uint8_t>> firstRun;
    for (int round = 0; round < 2; ++round) {
        for (int slot : {1, 0, 2}) {
            ASSERT_EQ(logic.PrepareSlotImage(slot, first, last, count), 1);
            const uint8_t* begin = staging.Data() + first;
            std::vector<uint8_t> image(begin, begin + count);
            if (round == 0) {
                firstRun.push_back(image);
            } else {
                EXPECT_EQ(image, firstRun[slot == 1 ? 0 : slot == 0 ? 1 : 2]) << "slot " << slot;
            }
        }
    }
}

// The warning starts between the two lengths, at 196576 but not at 196575, and the word at 28 is
// length - 32 in both cases.
TEST_F(SlotPreparation, FpgaImageOf196kBOrMoreIsWarnedAbout) {
    for (uint32_t length : {196575u, 196576u}) {
        logic.packetEntries[1].offset = 0x40000;
        logic.packetEntries[1].length = length;
        // The log is cleared so that item 1 can only be the warning following the slot's own line.
        ClearText(logic.messageLog);
        ASSERT_EQ(logic.PrepareSlotImage(1, first, last, count), 1);
        EXPECT_EQ(count, length);
        EXPECT_EQ(U32(28), length - 32);
        const bool warned = logic.messageLog.Count() == 2 && logic.messageLog.Items()[1] ==
                                                                 "!!!!!! Warning: Data longer than 196 kB !!!!!!";
        EXPECT_EQ(warned, length == 196576u) << length;
    }
}

// Both refusals return 0 without touching the staging area or the outputs.
TEST_F(SlotPreparation, SlotNotFromThePacketOrOutsideTheAreaIsNotReady) {
    const std::vector<uint8_t> before(staging.Data(), staging.Data() + staging.Size());
    logic.slotFromPacket[2] = 0;
    EXPECT_EQ(logic.PrepareSlotImage(2, first, last, count), 0);
    // A failed later load may leave a header that never passed the checks.
    logic.packetEntries[1].offset = 0xFFFFF000;
    EXPECT_EQ(logic.PrepareSlotImage(1, first, last, count), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), staging.Data()));
    EXPECT_EQ(first, -7);
}

// A zero-length image is still ready, and its inclusive range comes out empty with last below
// first.
TEST_F(SlotPreparation, EmptyImageHasNoBlock) {
    logic.packetEntries[2].length = 0;
    ASSERT_EQ(logic.PrepareSlotImage(2, first, last, count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_LT(last, first);
}

}  // namespace
}  // namespace vrdmon::test
