#include "camsim/image_source.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace camsim {
namespace {

constexpr std::size_t kPeriodPixels = 4096;
constexpr std::size_t kWordPeriod = kPeriodPixels * 2;
constexpr std::size_t kPackedPeriod = kPeriodPixels * 3 / 2;

// Pixel values p0, p1 as 12-bit numbers into their three packed bytes.
void Pack(uint16_t p0, uint16_t p1, uint8_t* out) {
    out[0] = static_cast<uint8_t>(p0 & 0xFF);
    out[1] = static_cast<uint8_t>(((p0 >> 8) & 0x0F) | ((p1 & 0x0F) << 4));
    out[2] = static_cast<uint8_t>(p1 >> 4);
}

struct PatternTables {
    std::array<uint8_t, 2 * kWordPeriod> word{};
    // Packed pairs start on an even (phase 0) or an odd (phase 1) pixel value.
    std::array<uint8_t, 2 * kPackedPeriod> packed[2]{};

    PatternTables() {
        for (std::size_t i = 0; i < 2 * kPeriodPixels; ++i) {
            const uint16_t v = PatternPixel(i, 0);
            word[2 * i] = static_cast<uint8_t>(v);
            word[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        for (std::size_t phase = 0; phase < 2; ++phase) {
            for (std::size_t pair = 0; pair < kPeriodPixels; ++pair) {
                const uint16_t p0 = static_cast<uint16_t>((2 * pair + phase) & 0x0FFF);
                const uint16_t p1 = static_cast<uint16_t>((2 * pair + 1 + phase) & 0x0FFF);
                Pack(p0, p1, &packed[phase][3 * pair]);
            }
        }
    }
};

const PatternTables& Tables() {
    static const PatternTables tables;
    return tables;
}

}  // namespace

uint64_t ImageByteCount(uint64_t pixels, PixelFormat format) {
    return format == PixelFormat::Word16 ? pixels * 2 : (pixels + 1) / 2 * 3;
}

ImageStream::ImageStream(uint32_t imageNumber, uint64_t pixels, PixelFormat format)
    : imageNumber_(imageNumber), total_(ImageByteCount(pixels, format)) {
    const std::size_t shift = (3ull * imageNumber) % kPeriodPixels;  // pixel value of pixel 0
    if (format == PixelFormat::Word16) {
        period_ = Tables().word.data();
        periodBytes_ = kWordPeriod;
        phase_ = 2 * shift;
    } else {
        const std::size_t parity = shift & 1;
        period_ = Tables().packed[parity].data();
        periodBytes_ = kPackedPeriod;
        phase_ = (shift - parity) / 2 * 3;
    }
}

std::size_t ImageStream::Read(uint8_t* out, std::size_t length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(length, Remaining()));
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t offset = static_cast<std::size_t>((sent_ + phase_) % periodBytes_);
        const std::size_t chunk = std::min(wanted - done, periodBytes_);
        std::memcpy(out + done, period_ + offset, chunk);
        done += chunk;
        sent_ += chunk;
    }
    return done;
}

}  // namespace camsim
