#include "tools/stream_core/pgm_writer.h"

#include <string>
#include <vector>

#include "platform/plain_file.h"

namespace tz3host {

bool WritePgm16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels) {
    const uint64_t bytes = 2ull * width * height;
    if (littleEndianPixels.size() < bytes) return false;
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
    std::vector<uint8_t> pgm(header.begin(), header.end());
    pgm.resize(header.size() + bytes);
    uint8_t* bigEndian = pgm.data() + header.size();
    for (uint64_t i = 0; i < bytes; i += 2) {
        bigEndian[i] = littleEndianPixels[i + 1];
        bigEndian[i + 1] = littleEndianPixels[i];
    }
    return platform::ReplaceFileContents(file, pgm, nullptr);
}

}  // namespace tz3host
