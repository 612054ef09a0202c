#pragma once
// Builds small update packets for tests: the magic, entries with chosen headers and
// data, and whatever follows them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "programmer/firmware/update_packet.h"

namespace vrdmon::test {

struct TestEntry {
    uint32_t deviceType = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
    uint8_t major = 1;
    uint8_t minor = 0;
    uint16_t variant = 0;
    std::optional<uint32_t> claimedLength;  // a length field that differs from the data

    PacketEntry Header() const {
        PacketEntry e;
        e.length = claimedLength.value_or(static_cast<uint32_t>(data.size()));
        e.offset = offset;
        e.deviceType = deviceType;
        e.version = ImageVersionRecord{minor, major, variant, 10, 2, 8, 1, 2020};
        e.padding = {0xCC, 0xCC};
        return e;
    }
};

// `data` bytes of a recognisable pattern.
inline std::vector<uint8_t> Pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

inline std::vector<uint8_t> BuildPacket(const std::vector<TestEntry>& entries, std::size_t trailingBytes = 0,
                                        const std::string& magic = std::string(kPacketMagicText) + '\0') {
    std::vector<uint8_t> packet(magic.begin(), magic.end());
    for (const TestEntry& entry : entries) {
        uint8_t header[kPacketEntrySize];
        entry.Header().Write(header);
        packet.insert(packet.end(), header, header + sizeof header);
        packet.insert(packet.end(), entry.data.begin(), entry.data.end());
    }
    packet.insert(packet.end(), trailingBytes, 0x5A);
    return packet;
}

// A file name of the running test's own, so that tests may run side by side.
inline std::string TestFilePath(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return ::testing::TempDir() + name + suffix;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vrdmon::test
