// How an image is split into data requests, and the pending-request count that callers
// raise and the image thread lowers from different threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "usblib/image/image_blocks.h"
#include "usblib/image/pending_count.h"

namespace tz3usb {
namespace {

struct SplitCase {
    uint32_t size;
    uint32_t maxPacket;
    uint32_t packetsPerRequest;
    uint32_t blocks;
    uint32_t blockBytes;
    uint32_t lastBytes;
};

class ImageSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ImageSplit, GivesBlocksOfWholeRequestsAndTheRestLast) {
    const SplitCase& c = GetParam();
    const ImageBlocks blocks = PlanImageBlocks(c.size, c.maxPacket, c.packetsPerRequest);
    EXPECT_EQ(blocks.count, c.blocks);
    EXPECT_EQ(blocks.BytesOf(c.blocks - 1), c.lastBytes);
    if (c.blocks > 1) {
        EXPECT_EQ(blocks.BytesOf(0), c.blockBytes);
        EXPECT_EQ(blocks.OffsetOf(c.blocks - 1), uint64_t{c.blockBytes} * (c.blocks - 1));
    }
    EXPECT_EQ(blocks.Slots(), std::min<uint32_t>(c.blocks, kMaxRequestsInFlight));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSplit,
    ::testing::Values(SplitCase{64 * 512, 512, 64, 1, 64 * 512, 64 * 512},  // exactly one request
                      SplitCase{64 * 512 + 1, 512, 64, 2, 64 * 512, 1},    // one byte more
                      SplitCase{0, 512, 64, 1, 0, 0},                        // nothing to read
                      SplitCase{100, 512, 64, 1, 100, 100},                  // less than a packet
                      SplitCase{320 * 480 * 2, 512, 64, 10, 32768, 12288},
                      SplitCase{151652, 1024, 32, 5, 32768, 20580},          // last: 20 packets + 100 bytes
                      SplitCase{2000 * 512, 512, 1, 2000, 512, 512},
                      SplitCase{2000 * 512 + 1, 512, 1, 2001, 512, 1},
                      // Requests larger than the image: no 32-bit overflow of packets × size.
                      SplitCase{5000, 1024, 0xFFFFFFFFu, 1, 5000, 5000},
                      SplitCase{0xFFFFFFFFu, 1024, 0x00400000u, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}));

TEST(ImageTransferSize, IsPacketsTimesPacketSizeHeldAt32Bits) {
    EXPECT_EQ(ImageTransferSize(512, 64), 32768u);
    EXPECT_EQ(ImageTransferSize(1024, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(PendingCount, ConcurrentRaisesNeverPassTheLimitAndLoweringStopsAtZero) {
    std::atomic<uint32_t> pending{0};
    std::atomic<uint32_t> accepted{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (RaisePendingWithin(pending, 32)) accepted.fetch_add(1);
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(accepted.load(), 32u);
    EXPECT_EQ(pending.load(), 32u);

    pending.store(0);  // as a cancel leaves it
    LowerPending(pending);
    EXPECT_EQ(pending.load(), 0u) << "a request finished after a cancel must not wrap the count";
}

}  // namespace
}  // namespace tz3usb
