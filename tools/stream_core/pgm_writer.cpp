#include "tools/stream_core/pgm_writer.h"

#include <fstream>
#include <string>
#include <vector>

namespace tz3host {

bool WritePgm16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels) {
    const uint64_t bytes = 2ull * width * height;
    if (littleEndianPixels.size() < bytes) return false;
    std::vector<uint8_t> bigEndian(bytes);
    for (uint64_t i = 0; i < bytes; i += 2) {
        bigEndian[i] = littleEndianPixels[i + 1];
        bigEndian[i + 1] = littleEndianPixels[i];
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(bigEndian.data()), static_cast<std::streamsize>(bigEndian.size()));
    return static_cast<bool>(out);
}

}  // namespace tz3host
