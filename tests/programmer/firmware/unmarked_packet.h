#pragma once
// The built-in packet as a vendor's real packet would carry it: without the stand-in's
// mark in its headers, so that the programs write it to a camera that is not emulated
// (and tests without any camera run the update as they would with a real packet).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/packet_inspection.h"

namespace vrdmon::test {

inline std::span<const uint8_t> UnmarkedEmbeddedPacket() {
    static const std::vector<uint8_t> unmarked = [] {
        const auto packet = EmbeddedUpdatePacket();
        std::vector<uint8_t> bytes(packet.begin(), packet.end());
        const PacketInspection inspection = InspectPacket(bytes);
        std::vector<std::size_t> headers;
        for (const InspectedEntry& e : inspection.entries) headers.push_back(e.headerAt);
        if (inspection.closingRecord) headers.push_back(inspection.closingRecord->headerAt);
        for (std::size_t at : headers) {
            bytes[at + kPacketEntrySize - 2] = 0xCC;
            bytes[at + kPacketEntrySize - 1] = 0xCC;
        }
        return bytes;
    }();
    return unmarked;
}

inline void WriteUnmarkedPacket(const std::filesystem::path& path) {
    const auto bytes = UnmarkedEmbeddedPacket();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vrdmon::test
