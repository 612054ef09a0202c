// The mapping of 12-bit pixels to the screen's grey values and the automatic window.
#include <gtest/gtest.h>

#include <vector>

#include "tools/tz3_view/core/display_mapping.h"

namespace {

using tz3view::DisplayWindow;

std::vector<uint8_t> Words(const std::vector<uint16_t>& pixels) {
    std::vector<uint8_t> bytes;
    for (const uint16_t p : pixels) {
        bytes.push_back(static_cast<uint8_t>(p));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
    }
    return bytes;
}

struct MapCase {
    DisplayWindow window;
    uint32_t code;
    uint8_t grey;
};

class CodeMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(CodeMapping, SpreadsTheWindowOverTheGreyValues) {
    const MapCase c = GetParam();
    EXPECT_EQ(tz3view::MapCode(c.code, c.window), c.grey);
}

INSTANTIATE_TEST_SUITE_P(Windows, CodeMapping,
                         ::testing::Values(MapCase{{2048, 4096}, 0, 0}, MapCase{{2048, 4096}, 4095, 255},
                                           MapCase{{2048, 4096}, 0x0AB, 0x0A},  // the full window shows the high byte
                                           MapCase{{1000, 200}, 899, 0}, MapCase{{1000, 200}, 900, 0},
                                           MapCase{{1000, 200}, 1000, 128}, MapCase{{1000, 200}, 1099, 254},
                                           MapCase{{1000, 200}, 1100, 255}, MapCase{{10, 1}, 10, 0},
                                           MapCase{{10, 1}, 11, 255}, MapCase{{10, 0}, 11, 255}));

TEST(MapToGrey, FillsEachRowUpToItsStride) {
    // 3 x 2 pixels, rows 4 bytes apart; the padding byte stays as it was.
    const auto image = Words({0x0000, 0x8000, 0xFFF0, 0x1230, 0x4560, 0x7890});
    std::vector<uint8_t> grey(8, 0xEE);
    tz3view::MapToGrey(image, 3, 2, DisplayWindow{}, grey, tz3view::GreyStride(3));
    EXPECT_EQ(grey, (std::vector<uint8_t>{0x00, 0x80, 0xFF, 0xEE, 0x12, 0x45, 0x78, 0xEE}));
}

TEST(AutomaticWindow, SpansTheCodesAndIgnoresAFewHotPixels) {
    tz3view::Histogram histogram{};
    for (uint32_t code = 1000; code < 2000; ++code) histogram[code] = 10;
    histogram[4095] = 5;  // hot pixels: 5 of 10005
    histogram[0] = 3;     // dead ones
    const DisplayWindow window = tz3view::AutomaticWindow(histogram);
    EXPECT_EQ(window.Low(), 1000);
    EXPECT_EQ(window.width, 1000);
}

TEST(AutomaticWindow, AFlatImageGetsAWindowOfOneCode) {
    tz3view::Histogram histogram{};
    histogram[700] = 100;
    const DisplayWindow window = tz3view::AutomaticWindow(histogram);
    EXPECT_EQ(window.width, 1);
    EXPECT_EQ(tz3view::MapCode(700, window), 0);
    EXPECT_EQ(tz3view::MapCode(701, window), 255);
}

TEST(CountCodes, CountsTheTwelveBitCodes) {
    tz3view::Histogram histogram;
    tz3view::CountCodes(Words({0x0010, 0x0010, 0xFFF0, 0x001F}), histogram);
    EXPECT_EQ(histogram[1], 3u);
    EXPECT_EQ(histogram[4095], 1u);
}

}  // namespace
