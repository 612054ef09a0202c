#pragma once
// What the emulated camera sends, computed here from its documented test picture, and
// small readers of the library log and the camera's telegram trace.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace imagetest {

// Pixel i of image m is ((i + 3m) AND 0x0FFF) x 16.
inline uint16_t PatternPixel(uint64_t i, uint32_t m) { return static_cast<uint16_t>(((i + 3ull * m) & 0x0FFF) * 16); }

// Which image a buffer of 16-bit pixels holds, from its first pixel: 3m mod 4096 is
// undone with 3's inverse modulo 4096 (2731), so m is known modulo 4096.
inline uint32_t ImageNumberOf(const uint8_t* pixels) {
    const uint32_t value = static_cast<uint32_t>(pixels[0] | pixels[1] << 8) / 16;
    return value * 2731u % 4096u;
}

// The image as 16-bit little-endian pixels, `bytes` long.
inline std::vector<uint8_t> UnpackedImage(uint32_t m, std::size_t bytes) {
    std::vector<uint8_t> image(bytes);
    for (std::size_t b = 0; b + 1 < bytes; b += 2) {
        const uint16_t pixel = PatternPixel(b / 2, m);
        image[b] = static_cast<uint8_t>(pixel);
        image[b + 1] = static_cast<uint8_t>(pixel >> 8);
    }
    return image;
}

// The image as the camera packs it: 3 bytes for 2 pixels of 12 bits, `bytes` long.
inline std::vector<uint8_t> PackedImage(uint32_t m, std::size_t bytes) {
    std::vector<uint8_t> packed;
    for (uint64_t i = 0; packed.size() < bytes; i += 2) {
        const uint16_t p0 = PatternPixel(i, m) >> 4;
        const uint16_t p1 = PatternPixel(i + 1, m) >> 4;
        packed.push_back(static_cast<uint8_t>(p0));
        packed.push_back(static_cast<uint8_t>((p0 >> 8) | ((p1 & 0x0F) << 4)));
        packed.push_back(static_cast<uint8_t>(p1 >> 4));
    }
    packed.resize(bytes);
    return packed;
}

// Index of the first byte where `got` differs from `want` (over want's length), or -1.
inline long FirstDifference(const uint8_t* got, const std::vector<uint8_t>& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) return static_cast<long>(i);
    }
    return -1;
}

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int CountOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
}

// Codes of the telegrams in a trace, in order (lines "<camera> <code in hex> <size>...").
inline std::vector<uint16_t> TraceCodes(const std::filesystem::path& trace) {
    std::istringstream lines(ReadText(trace));
    std::vector<uint16_t> codes;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string camera, code;
        fields >> camera >> code;
        if (!code.empty()) codes.push_back(static_cast<uint16_t>(std::stoul(code, nullptr, 16)));
    }
    return codes;
}

inline int TelegramsInTrace(const std::filesystem::path& trace, uint16_t code) {
    int count = 0;
    for (uint16_t seen : TraceCodes(trace)) count += seen == code ? 1 : 0;
    return count;
}

}  // namespace imagetest
