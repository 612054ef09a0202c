#include <gtest/gtest.h>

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

TEST(ImageStream, OddPixelCountFillsTheLastPackedGroup) {
    ImageStream image(0, 5, PixelFormat::Packed12);
    EXPECT_EQ(image.Remaining(), 9u);
}

}  // namespace
