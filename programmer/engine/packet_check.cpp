#include "programmer/engine/packet_check.h"

#include <cstdio>

#include "platform/user_data_folder.h"
#include "programmer/firmware/packet_inspection.h"

namespace vrdmon {
namespace {

// The slot an entry of this device type selects, as the programmer window selects it.
std::optional<int> SlotOfDeviceType(uint32_t deviceType) {
    switch (deviceType) {
        case device_type::kOrvik:
            return kOrvikSlot;
        case device_type::kVelpo:
            return kVelpoSlot;
        case device_type::kMuro:
            return kMuroSlot;
        default:
            return std::nullopt;
    }
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

PacketFileBytes ReadPacketFileForCheck(const std::filesystem::path& path) {
    PacketFileBytes result;
    std::string why;
    const std::optional<std::string> bytes = platform::ReadStartOfFile(path, kLargestPacketFile, &why);
    if (!bytes) {
        result.error = path.string() + ": " + why;
        return result;
    }
    result.bytes.assign(bytes->begin(), bytes->end());
    return result;
}

std::optional<PacketDefect> CheckPacketBytes(std::span<const uint8_t> packet) {
    const PacketInspection p = InspectPacket(packet);
    if (!p.magicValid) return PacketDefect{"it is not an update packet (the magic text is missing)", std::nullopt};
    if (p.entries.size() < kPacketEntryCount) {
        return PacketDefect{"it holds " + std::to_string(p.entries.size()) + " of its 3 entries", std::nullopt};
    }
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const int slot = static_cast<int>(i);
        if (!p.entries[i].dataComplete) {
            return PacketDefect{std::string("the ") + kDeviceNames[i] + " image ends early", slot};
        }
        if (!p.entries[i].fitsStagingArea) {
            return PacketDefect{std::string("the ") + kDeviceNames[i] + " image lies outside the staging area", slot};
        }
    }
    if (!p.closingRecord) return PacketDefect{"its closing record is missing", std::nullopt};
    if (!p.ClosingSumMatches()) {
        return PacketDefect{"its closing sum " + Hex32(p.closingRecord->header.length) +
                                " does not match the sum of its data " + Hex32(p.dataSum),
                            std::nullopt};
    }
    return std::nullopt;
}

std::optional<PacketDefect> CheckSlotImages(const std::array<uint32_t, kSlotCount>& slotEnabled,
                                            const std::array<PacketEntry, kSlotCount>& entries) {
    bool any = false;
    for (std::size_t s = 0; s < kSlotCount; ++s) {
        if (!slotEnabled[s]) continue;
        any = true;
        // Each enabled device is erased before it is written: an empty image would
        // leave it blank.
        if (entries[s].length == 0) {
            return PacketDefect{std::string("its ") + kDeviceNames[s] + " image is empty", static_cast<int>(s)};
        }
    }
    if (!any) return PacketDefect{"it has no image for any device of the camera", std::nullopt};
    return std::nullopt;
}

std::optional<PacketDefect> CheckPacketToEmbed(std::span<const uint8_t> packet) {
    if (std::optional<PacketDefect> defect = CheckPacketBytes(packet)) return defect;
    ImageStagingArea staging;
    std::array<PacketEntry, kPacketEntryCount> entries{};
    std::array<uint32_t, kSlotCount> enabled{};
    const PacketLoadResult load = LoadPacketBytes(packet, staging, entries, [&](std::size_t, const PacketEntry& entry) {
        if (const std::optional<int> slot = SlotOfDeviceType(entry.deviceType)) enabled[*slot] = 1;
    });
    if (load.code != 0) {
        return PacketDefect{"the programs would not load it as their built-in packet (it needs at least " +
                                std::to_string(kEmbeddedPacketMinimumSize) +
                                " bytes and the magic text followed by a zero byte)",
                            std::nullopt};
    }
    return CheckSlotImages(enabled, entries);
}

}  // namespace vrdmon
