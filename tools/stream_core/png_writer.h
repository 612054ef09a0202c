#pragma once
// 16-bit greyscale PNG of the camera's little-endian pixels (written most significant
// byte first, as the format wants). The image data is stored without compression: the
// camera's noise leaves little to gain, and the writer then needs no zlib, which the
// Windows cross-build does not have.
#include <cstdint>
#include <filesystem>
#include <span>

namespace tz3host {

// The file is written under a temporary name beside it and renamed into place once
// whole, so that a program stopped or a disk filled part-way never leaves a cut image
// under the final name (nor disturbs the file there before). False when the file cannot
// be written or the image is smaller than width × height pixels.
bool WritePng16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels);

}  // namespace tz3host
