#include "programmer/engine/text_encoding.h"

#include <array>
#include <cstdint>

namespace vrdmon {
namespace {

// Code points of the bytes 0x80..0x9F, where Windows-1252 differs from Latin-1;
// 0 marks the five unassigned bytes, which become U+FFFD.
constexpr std::array<char32_t, 32> kHighControlRange = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next code point of `text` from `at`, moving `at` past it; U+FFFD for a byte that
// starts no well-formed sequence.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<uint8_t>(text[at++]);
    if (lead < 0x80) return lead;
    const int length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length - 1 > text.size()) return 0xFFFD;
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[at]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (next & 0x3F);
        ++at;
    }
    return c;
}

}  // namespace

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, at);
        char byte = '?';  // as the system's own conversion writes what the code page lacks
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = static_cast<char>(c);
        } else {
            for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
                if (kHighControlRange[i] != 0 && kHighControlRange[i] == c) byte = static_cast<char>(0x80 + i);
            }
        }
        out += byte;
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<uint8_t>(ch);
        char32_t c = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            c = kHighControlRange[byte - 0x80];
            if (c == 0) c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace vrdmon
