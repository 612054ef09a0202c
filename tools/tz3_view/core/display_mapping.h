#pragma once
// How the camera's 12-bit pixels (in the high bits of 16-bit words) become the 8-bit grey
// of the screen: a window of codes [low, low + width) is spread over 0..255, codes below
// it are black and above it white. The full window (level 2048, width 4096) shows the
// high byte of each word. Automatic contrast takes the window from the histogram.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tz3view {

inline constexpr uint32_t kCodes = 4096;  // 12-bit pixel codes

struct DisplayWindow {
    int32_t level = 2048;  // centre of the window, in codes
    int32_t width = 4096;  // codes it spans, at least 1

    int32_t Low() const { return level - width / 2; }
};

using Histogram = std::array<uint32_t, kCodes>;

// Counts of each code in the image (16-bit little-endian words, `pixels` of them).
void CountCodes(std::span<const uint8_t> image, Histogram& histogram);

// The window from the darkest to the brightest code, leaving out the rarest 0.1 % at
// each end so that a few hot or dead pixels do not flatten the picture.
DisplayWindow AutomaticWindow(const Histogram& histogram);

// Grey value of one code under the window.
uint8_t MapCode(uint32_t code, const DisplayWindow& window);

// The image as 8-bit grey, rows `stride` bytes apart (stride >= width).
void MapToGrey(std::span<const uint8_t> image, uint32_t width, uint32_t height, const DisplayWindow& window,
               std::span<uint8_t> grey, uint32_t stride);

// Rows of an 8-bit image start on 4-byte boundaries, as both window systems want.
inline uint32_t GreyStride(uint32_t width) { return (width + 3u) & ~3u; }

}  // namespace tz3view
