// The hand-over of the newest image: the display gets the newest one, older ones are
// dropped and counted, and buffers only change hands.
#include <gtest/gtest.h>

#include <vector>

#include "tools/stream_core/latest_image.h"

namespace {

std::vector<uint8_t> Image(uint8_t value) { return std::vector<uint8_t>(8, value); }

TEST(LatestImage, TheDisplayGetsTheNewestAndTheOlderOnesAreDropped) {
    tz3host::LatestImage latest(8);
    std::vector<uint8_t> shown = Image(0);
    EXPECT_FALSE(latest.TakeNewest(shown)) << "nothing came yet";
    // Three images are published before any take, so the test expects images 1 and 2 to be
    // replaced unseen: after one take, Shown is 1 and Dropped is 2.
    for (uint8_t n = 1; n <= 3; ++n) {
        std::vector<uint8_t> finished = Image(n);
        latest.Publish(finished);
        // The test expects Publish to leave an 8-byte buffer behind in `finished`, not an empty
        // vector.
        EXPECT_EQ(finished.size(), 8u) << "the stream gets a buffer to queue again";
    }
    ASSERT_TRUE(latest.TakeNewest(shown));
    EXPECT_EQ(shown, Image(3));
    EXPECT_FALSE(latest.TakeNewest(shown)) << "the same image is not shown twice";
    EXPECT_EQ(latest.Shown(), 1u);
    EXPECT_EQ(latest.Dropped(), 2u);
}

// Comparing data pointers rather than contents is what shows that no copy was made: the published
// buffer reaches the display, and the display's old buffer comes back on the next Publish.
TEST(LatestImage, BuffersChangeHandsWithoutACopy) {
    tz3host::LatestImage latest(8);
    std::vector<uint8_t> finished = Image(7);
    const uint8_t* filled = finished.data();
    latest.Publish(finished);
    std::vector<uint8_t> shown = Image(0);
    const uint8_t* given = shown.data();
    ASSERT_TRUE(latest.TakeNewest(shown));
    EXPECT_EQ(shown.data(), filled);
    std::vector<uint8_t> next = Image(8);
    latest.Publish(next);
    EXPECT_EQ(next.data(), given) << "the display's old buffer goes back to the stream";
}

TEST(LatestImage, ABufferOfAnotherSizeIsRefused) {
    tz3host::LatestImage latest(8);
    std::vector<uint8_t> finished = Image(1);
    latest.Publish(finished);
    // Four bytes against the size of 8 is expected to return false, even with an image waiting.
    std::vector<uint8_t> small(4);
    EXPECT_FALSE(latest.TakeNewest(small));
}

}  // namespace
