#pragma once
// What the update checks before it erases anything: the packet that was loaded must be
// readable and whole, its closing sum must match its data, every device that will be
// erased must get an image with data, and at least one device must be programmed. A
// load keeps its own rules (a damaged packet still loads and can be looked at); the
// update refuses to start from one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/engine/device_slots.h"
#include "programmer/firmware/update_packet.h"

namespace vrdmon {

// What is wrong, in words for the operator, and the slot it concerns (none when it is
// the packet as a whole).
struct PacketDefect {
    std::string text;
    std::optional<int> slot;
};

// The bytes of a packet file up to kLargestPacketFile, or why it cannot be read (a
// FIFO or device is refused, never waited on).
struct PacketFileBytes {
    std::vector<uint8_t> bytes;
    std::optional<std::string> error;
};
PacketFileBytes ReadPacketFileForCheck(const std::filesystem::path& path);

// The packet as a whole: magic, three complete entries inside the staging area, and a
// closing record whose sum is that of all data bytes.
std::optional<PacketDefect> CheckPacketBytes(std::span<const uint8_t> packet);

// The devices the update would program: at least one, and each with data to write.
std::optional<PacketDefect> CheckSlotImages(const std::array<uint32_t, kSlotCount>& slotEnabled,
                                            const std::array<PacketEntry, kSlotCount>& entries);

// What a packet file must pass before a build embeds it as the programs' built-in
// packet: the checks above, and the programs' own load of a built-in packet (its size
// and exact magic) with the devices it selects.
std::optional<PacketDefect> CheckPacketToEmbed(std::span<const uint8_t> packet);

}  // namespace vrdmon
