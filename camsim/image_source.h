#pragma once
// The camera's test picture. Pixel i of image m has the value ((i + 3m) AND 0x0FFF) x 16,
// sent as 16-bit little-endian words, or, with the USB interface parameter 1, as 12-bit
// values packed 3 bytes per 2 pixels: b0 = p0 bits 0-7, b1 = p0 bits 8-11 | p1 bits 0-3
// << 4, b2 = p1 bits 4-11. The pattern repeats every 4096 pixels, so an image is read
// as a copy from one period of precomputed bytes.
//
// With moving content (the setting motion=bar) a white bar, a sixteenth of the image
// wide, crosses the picture: in image m its first column is (m × step) mod width, step a
// sixty-fourth of the width (at least 1), and it wraps at the right edge. Its pixels have
// the value 0xFFF0; the rest is the pattern above.
#include <cstddef>
#include <cstdint>

namespace camsim {

enum class PixelFormat { Word16, Packed12 };

enum class Motion { None, Bar };

// The bar of moving content in image m of an image `width` pixels wide.
struct MovingBar {
    uint32_t first = 0;  // first column
    uint32_t columns = 0;

    static MovingBar Of(uint32_t imageNumber, uint32_t width);
    bool Covers(uint32_t column, uint32_t width) const { return (column + width - first) % width < columns; }
};

inline constexpr uint16_t kBarPixel = 0xFFF0;

// Bytes of an image of `pixels` pixels in the format (a last odd pixel of a packed image
// fills a whole 3-byte group).
uint64_t ImageByteCount(uint64_t pixels, PixelFormat format);

// Expected 16-bit value of pixel i of image m.
inline uint16_t PatternPixel(uint64_t i, uint32_t m) {
    return static_cast<uint16_t>(((i + 3ull * m) & 0x0FFF) * 16);
}

// One image on its way out of the camera.
class ImageStream {
public:
    // `width` matters only for moving content.
    ImageStream(uint32_t imageNumber, uint64_t pixels, PixelFormat format, Motion motion = Motion::None,
                uint32_t width = 1);

    uint32_t ImageNumber() const { return imageNumber_; }
    uint64_t Remaining() const { return total_ - sent_; }
    bool Finished() const { return sent_ == total_; }
    // Copies up to `length` of the next bytes into `out`; returns how many.
    std::size_t Read(uint8_t* out, std::size_t length);

private:
    void DrawBar(uint8_t* out, uint64_t firstByte, std::size_t length) const;

    uint32_t imageNumber_;
    PixelFormat format_;
    Motion motion_;
    uint32_t width_;
    uint64_t pixels_;
    uint64_t total_;
    uint64_t sent_ = 0;
    const uint8_t* period_;     // two periods in a row, so that one copy never wraps
    std::size_t periodBytes_;
    std::size_t phase_;         // byte offset of the image's first byte in the period
};

}  // namespace camsim
