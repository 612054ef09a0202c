#include "programmer/firmware/packet_inspection.h"

#include <algorithm>
#include <cstring>

namespace vrdmon {

bool PacketInspection::Loadable() const {
    return magicValid && entries.size() == kPacketEntryCount &&
           std::all_of(entries.begin(), entries.end(),
                       [](const InspectedEntry& e) { return e.dataComplete && e.fitsStagingArea; });
}

PacketInspection InspectPacket(std::span<const uint8_t> packet) {
    PacketInspection result;
    result.size = packet.size();
    const std::size_t textSize = kPacketMagicText.size();
    result.magicValid = packet.size() >= kPacketMagicSize &&
                        std::memcmp(packet.data(), kPacketMagicText.data(), textSize) == 0 &&
                        (packet[textSize] == 0 || packet[textSize] == '\n');
    if (!result.magicValid) return result;

    std::size_t cursor = kPacketMagicSize;
    for (std::size_t i = 0; i < kPacketEntryCount && packet.size() - cursor >= kPacketEntrySize; ++i) {
        InspectedEntry entry;
        entry.headerAt = cursor;
        entry.header = PacketEntry::Parse(packet.data() + cursor);
        cursor += kPacketEntrySize;
        const std::size_t present = std::min<std::size_t>(entry.header.length, packet.size() - cursor);
        entry.dataComplete = present == entry.header.length;
        entry.fitsStagingArea = FitsStagingArea(entry.header);
        result.dataSum += Sum32(packet.subspan(cursor, present));
        cursor += present;
        result.entries.push_back(entry);
        if (!entry.dataComplete) return result;
    }
    if (result.entries.size() == kPacketEntryCount && packet.size() - cursor >= kPacketEntrySize) {
        const PacketEntry closing = PacketEntry::Parse(packet.data() + cursor);
        if (closing.deviceType == device_type::kClosingRecord) result.closingRecord = InspectedEntry{cursor, closing, true, true};
    }
    return result;
}

}  // namespace vrdmon
