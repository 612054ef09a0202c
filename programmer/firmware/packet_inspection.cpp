#include "programmer/firmware/packet_inspection.h"

#include <algorithm>
#include <cstring>

namespace vrdmon {

bool PacketInspection::StandIn() const {
    if (closingRecord && closingRecord->header.padding == kStandInMark) return true;
    return std::any_of(entries.begin(), entries.end(),
                       [](const InspectedEntry& e) { return e.header.padding == kStandInMark; });
}

bool PacketInspection::Loadable() const {
    return magicValid && entries.size() == kPacketEntryCount &&
           std::all_of(entries.begin(), entries.end(),
                       [](const InspectedEntry& e) { return e.dataComplete && e.fitsStagingArea; });
}

// The packet file loader reads the first line as text, up to its first zero byte, with a
// Windows line end taken off; the inspection judges the magic the same way, so that a
// packet the loader takes is never called "not an update packet".
bool FileMagicLineMatches(std::span<const uint8_t> packet) {
    const auto lineEnd = std::find(packet.begin(), packet.end(), uint8_t{'\n'});
    std::span<const uint8_t> line(packet.begin(), lineEnd);
    if (!line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
    const auto textEnd = std::find(line.begin(), line.end(), uint8_t{0});
    const std::span<const uint8_t> text(line.begin(), textEnd);
    return text.size() == kPacketMagicText.size() &&
           std::memcmp(text.data(), kPacketMagicText.data(), text.size()) == 0;
}

PacketInspection InspectPacket(std::span<const uint8_t> packet) {
    PacketInspection result;
    result.size = packet.size();
    result.magicValid = packet.size() >= kPacketMagicSize && FileMagicLineMatches(packet);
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
