#pragma once
// 16-bit binary PGM ("P5", maximum value 65535): the camera's little-endian pixels are
// written most significant byte first, as the format wants.
#include <cstdint>
#include <filesystem>
#include <span>

namespace tz3host {

// False when the file cannot be written or the image is smaller than width × height pixels.
bool WritePgm16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels);

}  // namespace tz3host
