#include "tools/stream_core/png_writer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "platform/plain_file.h"

namespace tz3host {
namespace {

// A stored deflate block carries at most this many bytes.
constexpr std::size_t kStoredBlockMax = 65535;

class Crc32 {
public:
    Crc32() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table_[n] = c;
        }
    }
    uint32_t Update(uint32_t crc, std::span<const uint8_t> bytes) const {
        for (const uint8_t b : bytes) crc = table_[(crc ^ b) & 0xFF] ^ (crc >> 8);
        return crc;
    }

private:
    std::array<uint32_t, 256> table_{};
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& file, std::string_view type, std::span<const uint8_t> data) {
    static const Crc32 crc;
    std::vector<uint8_t> head;
    PutU32(head, static_cast<uint32_t>(data.size()));
    head.insert(head.end(), type.begin(), type.end());
    uint32_t sum = crc.Update(0xFFFFFFFFu, std::span(head).subspan(4));
    sum = crc.Update(sum, data) ^ 0xFFFFFFFFu;
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), data.begin(), data.end());
    PutU32(file, sum);
}

// The zlib stream of `raw` in stored blocks, with its Adler-32 sum at the end.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(kStoredBlockMax, raw.size() - at);
        const bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(length));
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(~length));
        out.push_back(static_cast<uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    uint32_t a = 1;
    uint32_t b = 0;
    for (const uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(out, (b << 16) | a);
    return out;
}

}  // namespace

bool WritePng16(const std::filesystem::path& file, uint32_t width, uint32_t height,
                std::span<const uint8_t> littleEndianPixels) {
    const uint64_t rowBytes = 2ull * width;
    if (width == 0 || height == 0 || littleEndianPixels.size() < rowBytes * height) return false;
    // Each row starts with its filter type, 0 (none).
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const uint8_t* row = littleEndianPixels.data() + rowBytes * y;
        for (uint64_t i = 0; i < rowBytes; i += 2) {
            raw.push_back(row[i + 1]);
            raw.push_back(row[i]);
        }
    }
    std::vector<uint8_t> header;
    PutU32(header, width);
    PutU32(header, height);
    header.insert(header.end(), {16, 0, 0, 0, 0});  // bit depth 16, greyscale, no interlace

    static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> png(kSignature.begin(), kSignature.end());
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", StoredZlib(raw));
    PutChunk(png, "IEND", {});
    return platform::ReplaceFileContents(file, png, nullptr);
}

}  // namespace tz3host
