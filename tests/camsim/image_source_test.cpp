#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camsim/image_source.h"

namespace {

using camsim::ImageStream;
using camsim::PatternPixel;
using camsim::PixelFormat;

// The host's unpacking of a packed group: b0, b1, b2 into two 16-bit pixels.
void Unpack(const uint8_t* b, uint16_t* pixels) {
    pixels[0] = static_cast<uint16_t>((b[0] | (b[1] & 0x0F) << 8) * 16);
    pixels[1] = static_cast<uint16_t>((b[2] * 16 | b[1] / 16) * 16);
}

std::vector<uint8_t> ReadAll(ImageStream& image, std::size_t chunk) {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> piece(chunk);
    while (!image.Finished()) {
        const std::size_t n = image.Read(piece.data(), chunk);
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return bytes;
}

TEST(PackedLayout, UnpacksTheHostsExample) {
    const uint8_t group[3] = {0x21, 0x43, 0x65};
    uint16_t pixels[2];
    Unpack(group, pixels);
    EXPECT_EQ(pixels[0], 0x3210);
    EXPECT_EQ(pixels[1], 0x6540);
}

struct PatternCase {
    uint32_t imageNumber;  // chosen for both parities of 3m and for 3m beyond one period
    uint64_t pixels;
    std::size_t chunk;     // odd chunk sizes cross period and group boundaries
};

class ImagePattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(ImagePattern, WordPixelsAreBitExact) {
    const PatternCase c = GetParam();
    ImageStream image(c.imageNumber, c.pixels, PixelFormat::Word16);
    const auto bytes = ReadAll(image, c.chunk);
    ASSERT_EQ(bytes.size(), c.pixels * 2);
    for (uint64_t i = 0; i < c.pixels; ++i) {
        const uint16_t v = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        ASSERT_EQ(v, PatternPixel(i, c.imageNumber)) << "pixel " << i;
    }
}

TEST_P(ImagePattern, PackedPixelsUnpackToTheSameValues) {
    const PatternCase c = GetParam();
    ImageStream image(c.imageNumber, c.pixels, PixelFormat::Packed12);
    const auto bytes = ReadAll(image, c.chunk);
    ASSERT_EQ(bytes.size(), c.pixels * 3 / 2);
    for (uint64_t k = 0; k < c.pixels / 2; ++k) {
        uint16_t pixels[2];
        Unpack(&bytes[3 * k], pixels);
        ASSERT_EQ(pixels[0], PatternPixel(2 * k, c.imageNumber)) << "pixel " << 2 * k;
        ASSERT_EQ(pixels[1], PatternPixel(2 * k + 1, c.imageNumber)) << "pixel " << 2 * k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ImagePattern,
                         ::testing::Values(PatternCase{0, 640 * 480, 512}, PatternCase{1, 10000, 1000},
                                           PatternCase{2, 9000, 7}, PatternCase{1366, 20000, 3000},
                                           PatternCase{1365, 8194, 8193}, PatternCase{4095, 4096, 100000}));

// Moving content: the bar over the pattern, in both formats, read in chunks that split
// pixels and packed groups; image numbers where the bar wraps at the right edge.
struct BarCase {
    uint32_t imageNumber;
    uint32_t width;
    uint32_t height;
    std::size_t chunk;
};

uint16_t BarOrPattern(uint64_t i, const BarCase& c) {
    const auto bar = camsim::MovingBar::Of(c.imageNumber, c.width);
    return bar.Covers(static_cast<uint32_t>(i % c.width), c.width) ? camsim::kBarPixel : PatternPixel(i, c.imageNumber);
}

class MovingBarImage : public ::testing::TestWithParam<BarCase> {};

TEST_P(MovingBarImage, WordAndPackedPixelsShowTheBarOverThePattern) {
    const BarCase c = GetParam();
    const uint64_t pixels = static_cast<uint64_t>(c.width) * c.height;
    ImageStream words(c.imageNumber, pixels, PixelFormat::Word16, camsim::Motion::Bar, c.width);
    const auto wordBytes = ReadAll(words, c.chunk);
    ImageStream packed(c.imageNumber, pixels, PixelFormat::Packed12, camsim::Motion::Bar, c.width);
    const auto packedBytes = ReadAll(packed, c.chunk);
    uint64_t barPixels = 0;
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint16_t want = BarOrPattern(i, c);
        barPixels += want == camsim::kBarPixel ? 1 : 0;
        ASSERT_EQ(static_cast<uint16_t>(wordBytes[2 * i] | wordBytes[2 * i + 1] << 8), want) << "word pixel " << i;
        uint16_t pair[2];
        Unpack(&packedBytes[i / 2 * 3], pair);
        ASSERT_EQ(pair[i % 2], want) << "packed pixel " << i;
    }
    EXPECT_GE(barPixels, static_cast<uint64_t>(std::max<uint32_t>(c.width / 16, 1)) * c.height);
}

INSTANTIATE_TEST_SUITE_P(Images, MovingBarImage,
                         ::testing::Values(BarCase{0, 640, 8, 512}, BarCase{7, 640, 5, 7},
                                           BarCase{63, 640, 3, 1001},  // the bar wraps at the right edge
                                           BarCase{5, 33, 7, 5}, BarCase{2, 1, 9, 3}));

TEST(MovingBar, CrossesThePictureAndComesBack) {
    EXPECT_EQ(camsim::MovingBar::Of(0, 640).first, 0u);
    EXPECT_EQ(camsim::MovingBar::Of(1, 640).first, 10u);
    EXPECT_EQ(camsim::MovingBar::Of(64, 640).first, 0u);
    EXPECT_EQ(camsim::MovingBar::Of(1, 640).columns, 40u);
}

TEST(ImageStream, OddPixelCountFillsTheLastPackedGroup) {
    ImageStream image(0, 5, PixelFormat::Packed12);
    EXPECT_EQ(image.Remaining(), 9u);
}

}  // namespace
