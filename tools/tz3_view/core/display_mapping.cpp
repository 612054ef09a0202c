#include "tools/tz3_view/core/display_mapping.h"

#include <algorithm>

namespace tz3view {

void CountCodes(std::span<const uint8_t> image, Histogram& histogram) {
    histogram.fill(0);
    for (std::size_t b = 0; b + 1 < image.size(); b += 2) {
        const uint32_t word = image[b] | (static_cast<uint32_t>(image[b + 1]) << 8);
        ++histogram[word >> 4];
    }
}

DisplayWindow AutomaticWindow(const Histogram& histogram) {
    uint64_t total = 0;
    for (const uint32_t count : histogram) total += count;
    if (total == 0) return {};
    const uint64_t tail = total / 1000;
    uint32_t low = 0;
    for (uint64_t seen = histogram[0]; seen <= tail && low + 1 < kCodes; seen += histogram[++low]) {
    }
    uint32_t high = kCodes - 1;
    for (uint64_t seen = histogram[high]; seen <= tail && high > low; seen += histogram[--high]) {
    }
    const auto width = static_cast<int32_t>(high - low + 1);
    return {static_cast<int32_t>(low) + width / 2, width};
}

uint8_t MapCode(uint32_t code, const DisplayWindow& window) {
    const int64_t width = std::max(window.width, 1);
    const int64_t scaled = (static_cast<int64_t>(code) - window.Low()) * 256 / width;
    return static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
}

void MapToGrey(std::span<const uint8_t> image, uint32_t width, uint32_t height, const DisplayWindow& window,
               std::span<uint8_t> grey, uint32_t stride) {
    std::array<uint8_t, kCodes> table;
    for (uint32_t code = 0; code < kCodes; ++code) table[code] = MapCode(code, window);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (image.size() < pixels * 2 || grey.size() < static_cast<uint64_t>(stride) * height) return;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = image.data() + 2ull * width * y;
        uint8_t* out = grey.data() + static_cast<uint64_t>(stride) * y;
        for (uint32_t x = 0; x < width; ++x) out[x] = table[(in[2 * x] | (in[2 * x + 1] << 8)) >> 4];
    }
}

}  // namespace tz3view
