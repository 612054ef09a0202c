#pragma once
// What a full update of an emulated camera must leave behind, worked out from the
// embedded packet alone: the telegram trace it must produce and the images the
// camera's memories must then hold.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/update_packet.h"

namespace vrdmon::test {

struct PacketImages {
    std::vector<uint8_t> orvik;  // staging 0xE0000..0xF7FFF as the load leaves it (USB configuration image inside)
    std::vector<uint8_t> velpo;
    std::vector<uint8_t> muro;
};

inline PacketImages EmbeddedImages() {
    const auto packet = EmbeddedUpdatePacket();
    const auto take = [&](std::size_t at, std::size_t n) {
        return std::vector<uint8_t>(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                    packet.begin() + static_cast<std::ptrdiff_t>(at + n));
    };
    PacketImages images{take(47, 0x18000), take(131119 + 24, 149445), take(280588 + 24, 3914)};
    std::copy(images.muro.begin(), images.muro.end(), images.orvik.begin() + 0x10000);
    return images;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The telegrams the programmer sent: the trace without what the library sends on its
// own at each open (camera link, USB interface, image cancel).
inline std::vector<std::string> ProgrammerTelegrams(const std::vector<std::string>& trace) {
    static const std::set<std::string> kLibraryOwn = {"3216", "3416", "3516", "1016", "1116", "0715"};
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        const std::size_t code = line.find(' ') + 1;
        if (kLibraryOwn.count(line.substr(code, 4)) == 0) out.push_back(line);
    }
    return out;
}

inline std::string RangeLine(const char* code, uint32_t size, uint32_t first, uint32_t last) {
    char text[64];
    std::snprintf(text, sizeof text, "0 %s %u %08x %08x", code, size, first, last);
    return text;
}

// PROGFLASH lines for the image programmed at `base`, blank blocks skipped.
inline void AppendBlocks(std::vector<std::string>& lines, const std::vector<uint8_t>& image, uint32_t base) {
    for (std::size_t a = 0; a < image.size(); a += 256) {
        const std::size_t n = std::min<std::size_t>(256, image.size() - a);
        if (std::all_of(image.begin() + static_cast<std::ptrdiff_t>(a), image.begin() + static_cast<std::ptrdiff_t>(a + n),
                        [](uint8_t b) { return b == 0xFF; })) {
            continue;
        }
        lines.push_back(RangeLine("1103", static_cast<uint32_t>(n + 13), static_cast<uint32_t>(base + a),
                                  static_cast<uint32_t>(base + a + n - 1)));
    }
}

// The whole update of the embedded packet on camera 0, telegram by telegram.
inline std::vector<std::string> ExpectedUpdateTelegrams() {
    const PacketImages images = EmbeddedImages();
    const auto open = [](const char* code) { return RangeLine(code, 13, 0, 0); };
    const std::string erase = open("1003"), close = open("0003"), reboot = "0 1704 5";
    // The camera type first: the serial number must be known before anything is erased.
    std::vector<std::string> lines = {"0 0110 5", open("0303"), erase, close, reboot, open("0c03"), erase};
    AppendBlocks(lines, images.velpo, 0);
    lines.insert(lines.end(), {close, reboot, open("0303"), erase});
    AppendBlocks(lines, images.orvik, 0xE0000);
    lines.insert(lines.end(), {close, reboot, "0 0110 5", open("5403"), erase});
    AppendBlocks(lines, images.muro, 0);
    lines.insert(lines.end(), {close, reboot, reboot});
    return lines;
}

}  // namespace vrdmon::test
