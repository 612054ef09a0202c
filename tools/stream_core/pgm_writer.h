#pragma once
// 16-bit binary PGM ("P5", maximum value 65535): the camera's little-endian pixels are
// written most significant byte first, as the format wants.
#include <cstdint>
#include <filesystem>
#include <span>

namespace tz3host {

// The file is written under a temporary name beside it and renamed into place once
// whole, so that a program stopped or a disk filled part-way never leaves a cut image
// under the final name (nor disturbs the file there before). False when the file cannot
// be written or the image is smaller than width × height pixels.
bool WritePgm16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels);

}  // namespace tz3host
