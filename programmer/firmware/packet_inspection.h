#pragma once
// Reads an update packet's structure without loading it: the magic, each entry's
// header and where it lies, and the closing record with the sum of all data bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programmer/firmware/update_packet.h"

namespace vrdmon {

struct InspectedEntry {
    std::size_t headerAt = 0;  // byte position of the header in the packet
    PacketEntry header;
    bool dataComplete = false;  // the packet holds all `length` data bytes
    bool fitsStagingArea = false;
};

struct PacketInspection {
    std::size_t size = 0;
    bool magicValid = false;  // the text, then a zero byte (or a line end, as a file may have)
    std::vector<InspectedEntry> entries;  // up to three, as far as their headers are present
    uint32_t dataSum = 0;                 // 32-bit sum of the data bytes present
    std::optional<InspectedEntry> closingRecord;

    // Magic and three entries, each complete and inside the staging area.
    bool Loadable() const;
    // Carries the stand-in's mark (kStandInMark) in any of its headers.
    bool StandIn() const;
    bool ClosingSumMatches() const { return closingRecord && closingRecord->header.length == dataSum; }
};

// Whether the first line of a packet file passes the loader's magic test.
bool FileMagicLineMatches(std::span<const uint8_t> packet);
PacketInspection InspectPacket(std::span<const uint8_t> packet);

}  // namespace vrdmon
