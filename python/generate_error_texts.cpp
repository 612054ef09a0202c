// Writes tz3/_error_texts.py, the error texts of the Python package, from the error-text
// table the programs use (FormatErrorText), so that a Python program shows the same line
// for a word as vrdmon-cli and the logs do. The table is read through FormatErrorText
// alone: each line is taken apart into the layer's name, the device's name and the code's
// text, and every distinct table is written once. A second file lists sample words with
// the line FormatErrorText makes for each, which the package's tests compare with the
// line Python puts together.
//
//   tz3_python_error_texts <_error_texts.py> <samples.txt>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "programmer/library_binding/error_text.h"
#include "protocol/error_words.h"

namespace {

constexpr uint32_t kLayerCount = 16;
constexpr uint32_t kDeviceCount = 256;
constexpr uint32_t kCodeCount = protocol::kCodeMask + 1;
constexpr uint32_t kLayerShift = 12;
constexpr uint32_t kDeviceShift = 16;

std::string Line(uint32_t word) {
    std::array<char, 256> line{};
    vrdmon::FormatErrorText(word, line.data(), static_cast<uint32_t>(line.size()));
    return line.data();
}

uint32_t Word(bool common, bool warning, uint32_t layer, uint32_t device, uint32_t code) {
    return protocol::kErrorFlag | (common ? protocol::kCommonFlag : 0) | (warning ? protocol::kWarningFlag : 0) |
           (device << kDeviceShift) | (layer << kLayerShift) | code;
}

// A line "<layer> error|warning <word in hex> at device '<device>': <text>" taken apart.
struct LineParts {
    std::string layer;
    std::string device;
    std::string text;
};

bool Split(uint32_t word, LineParts& parts) {
    const std::string line = Line(word);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", word);
    const bool warning = (word & protocol::kWarningFlag) != 0;
    const std::string middle = std::string(warning ? " warning " : " error ") + hex + " at device '";
    const auto layerEnd = line.find(middle);
    if (layerEnd == std::string::npos) return false;
    const auto deviceStart = layerEnd + middle.size();
    const auto deviceEnd = line.find("': ", deviceStart);
    if (deviceEnd == std::string::npos) return false;
    parts.layer = line.substr(0, layerEnd);
    parts.device = line.substr(deviceStart, deviceEnd - deviceStart);
    parts.text = line.substr(deviceEnd + 3);
    return true;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            quoted += escaped;
            continue;
        }
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool WriteModule(const char* path) {
    std::ofstream out(path, std::ios::binary);
    out << "# Generated at build time from the programs' error-text table (FormatErrorText) by\n"
           "# tz3_python_error_texts; not to be edited.\n\n";
    out << "OK_TEXT = " << Quoted(Line(0)) << "\n\n";

    LineParts parts;
    out << "# By layer, bits 12-15 of the word.\nLAYER_NAMES = (\n";
    for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
        if (!Split(Word(false, false, layer, 0, 1), parts)) return false;
        out << "    " << Quoted(parts.layer) << ",\n";
    }
    out << ")\n\n";

    // The name most (layer, device) pairs get; the others are listed.
    if (!Split(Word(false, false, 0, 0, 1), parts)) return false;
    const std::string unknownDevice = parts.device;
    out << "UNKNOWN_DEVICE = " << Quoted(unknownDevice) << "\n\n";
    out << "# By (layer, device): bits 12-15 and 16-23 of the word.\nDEVICE_NAMES = {\n";
    for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            if (!Split(Word(false, false, layer, device, 1), parts)) return false;
            if (parts.device != unknownDevice) {
                out << "    (" << layer << ", " << device << "): " << Quoted(parts.device) << ",\n";
            }
        }
    }
    out << "}\n\n";

    // Each (common flag, layer, warning flag) reads one text table; a code past its end
    // has the table's text for that, the same for every code beyond.
    std::vector<std::vector<std::string>> tables;
    std::map<std::tuple<int, uint32_t, int>, std::pair<std::size_t, std::string>> choices;
    for (int common = 0; common < 2; ++common) {
        for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
            for (int warning = 0; warning < 2; ++warning) {
                std::vector<std::string> texts(kCodeCount);
                for (uint32_t code = 1; code < kCodeCount; ++code) {
                    if (!Split(Word(common != 0, warning != 0, layer, 0, code), parts)) return false;
                    texts[code] = parts.text;
                }
                const std::string beyond = texts[kCodeCount - 1];
                std::size_t size = kCodeCount;
                while (size > 1 && texts[size - 1] == beyond) --size;
                texts.resize(size);
                std::size_t index = 0;
                while (index < tables.size() && tables[index] != texts) ++index;
                if (index == tables.size()) tables.push_back(texts);
                choices[{common, layer, warning}] = {index, beyond};
            }
        }
    }
    out << "# Texts by code (bits 0-11; code 0 is OK_TEXT whatever the table).\nTEXT_TABLES = (\n";
    for (const auto& table : tables) {
        out << "    (\n";
        for (const std::string& text : table) out << "        " << Quoted(text) << ",\n";
        out << "    ),\n";
    }
    out << ")\n\n";
    out << "# (common flag, layer, warning flag): (index into TEXT_TABLES, the text of a code past its end).\n"
           "TEXT_CHOICE = {\n";
    for (const auto& [key, choice] : choices) {
        const auto& [common, layer, warning] = key;
        out << "    (" << common << ", " << layer << ", " << warning << "): (" << choice.first << ", "
            << Quoted(choice.second) << "),\n";
    }
    out << "}\n";
    return static_cast<bool>(out);
}

// Every flag combination and layer with each code a table can hold, and every device of
// every layer, in words with the bits no field uses set too.
bool WriteSamples(const char* path) {
    std::ofstream out(path, std::ios::binary);
    constexpr uint32_t kFlags[] = {0,
                                   protocol::kErrorFlag,
                                   protocol::kWarningFlag,
                                   protocol::kCommonFlag,
                                   protocol::kErrorFlag | protocol::kWarningFlag,
                                   protocol::kErrorFlag | protocol::kCommonFlag,
                                   protocol::kWarningFlag | protocol::kCommonFlag,
                                   protocol::kErrorFlag | protocol::kWarningFlag | protocol::kCommonFlag,
                                   protocol::kErrorFlag | 0x1F000000u};
    constexpr uint32_t kCodesSampled = 0x100;
    constexpr uint32_t kDeviceStride = 37;
    for (const uint32_t flags : kFlags) {
        for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
            for (uint32_t code = 0; code < kCodesSampled; ++code) {
                const uint32_t device = (code * kDeviceStride) % kDeviceCount;
                const uint32_t word = flags | (device << kDeviceShift) | (layer << kLayerShift) | code;
                out << std::hex << word << std::dec << '\t' << Line(word) << '\n';
            }
            for (uint32_t code = kCodesSampled; code < kCodeCount; code += 0x155) {
                const uint32_t word = flags | (layer << kLayerShift) | code;
                out << std::hex << word << std::dec << '\t' << Line(word) << '\n';
            }
        }
    }
    for (uint32_t layer = 0; layer < kLayerCount; ++layer) {
        for (uint32_t device = 0; device < kDeviceCount; ++device) {
            const uint32_t word = Word(false, false, layer, device, 1);
            out << std::hex << word << std::dec << '\t' << Line(word) << '\n';
        }
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tz3_python_error_texts <_error_texts.py> <samples.txt>\n");
        return 2;
    }
    if (!WriteModule(argv[1])) {
        std::fprintf(stderr, "tz3_python_error_texts: a line of FormatErrorText does not read as "
                             "\"<layer> error|warning <word> at device '<device>': <text>\", or %s cannot be written\n",
                     argv[1]);
        return 1;
    }
    if (!WriteSamples(argv[2])) {
        std::fprintf(stderr, "tz3_python_error_texts: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
