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

MovingBar MovingBar::Of(uint32_t imageNumber, uint32_t width) {
    const uint32_t step = std::max<uint32_t>(width / 64, 1);
    return {static_cast<uint32_t>((static_cast<uint64_t>(imageNumber) * step) % width),
            std::max<uint32_t>(width / 16, 1)};
}

ImageStream::ImageStream(uint32_t imageNumber, uint64_t pixels, PixelFormat format, Motion motion, uint32_t width)
    : imageNumber_(imageNumber),
      format_(format),
      motion_(width == 0 ? Motion::None : motion),
      width_(width),
      pixels_(pixels),
      total_(ImageByteCount(pixels, format)) {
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

// Sets the bar's pixels among the bytes [firstByte, firstByte + length) of the image,
// which `out` holds from its start. A packed pixel shares a byte with its neighbour: only
// its own bits are set (the bar's code 0xFFF has all of them).
void ImageStream::DrawBar(uint8_t* out, uint64_t firstByte, std::size_t length) const {
    const MovingBar bar = MovingBar::Of(imageNumber_, width_);
    const uint64_t endByte = firstByte + length;
    const bool packed = format_ == PixelFormat::Packed12;
    // Pixels whose bytes overlap the range: a word pixel has 2 bytes, a packed pair 3.
    const uint64_t firstPixel = packed ? firstByte / 3 * 2 : firstByte / 2;
    const uint64_t endPixel = std::min(pixels_, packed ? (endByte + 2) / 3 * 2 : (endByte + 1) / 2);
    auto set = [&](uint64_t at, uint8_t bits) {
        if (at >= firstByte && at < endByte) out[at - firstByte] |= bits;
    };
    for (uint64_t p = firstPixel; p < endPixel; ++p) {
        if (!bar.Covers(static_cast<uint32_t>(p % width_), width_)) continue;
        if (!packed) {
            // 0xFFF0 little-endian: the low byte's high nibble and the whole high byte.
            set(2 * p, 0xF0);
            set(2 * p + 1, 0xFF);
        } else if (p % 2 == 0) {
            set(p / 2 * 3, 0xFF);
            set(p / 2 * 3 + 1, 0x0F);
        } else {
            set(p / 2 * 3 + 1, 0xF0);
            set(p / 2 * 3 + 2, 0xFF);
        }
    }
}

std::size_t ImageStream::Read(uint8_t* out, std::size_t length) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(length, Remaining()));
    const uint64_t firstByte = sent_;
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t offset = static_cast<std::size_t>((sent_ + phase_) % periodBytes_);
        const std::size_t chunk = std::min(wanted - done, periodBytes_);
        std::memcpy(out + done, period_ + offset, chunk);
        done += chunk;
        sent_ += chunk;
    }
    if (motion_ == Motion::Bar) DrawBar(out, firstByte, done);
    return done;
}

}  // namespace camsim
