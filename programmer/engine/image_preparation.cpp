#include "programmer/engine/image_preparation.h"

#include <algorithm>
#include <cstring>

#include "programmer/engine/programmer_logic.h"
#include "protocol/telegram.h"

namespace vrdmon {

uint32_t ByteSum32(const uint8_t* area, uint32_t first, uint32_t last) {
    uint32_t sum = 0;
    if (first > last) return 0;
    for (uint64_t i = first; i <= last; ++i) sum += area[i];
    return sum;
}

bool IsBlank(const uint8_t* block, std::size_t n) {
    return std::all_of(block, block + n, [](uint8_t b) { return b == 0xFF; });
}

void WriteSerialDigits(uint32_t value, uint8_t* destination) {
    for (int i = 7; i >= 0; --i) {
        destination[2 * i] = static_cast<uint8_t>('0' + value % 10);
        destination[2 * i + 1] = 0;
        value /= 10;
    }
}

SlotImageRange PrepareImageInArea(int slot, const PacketEntry& entry, uint8_t* area) {
    SlotImageRange range;
    if (slot == kOrvikSlot) {
        range.first = entry.offset;
        entry.version.Write(area + kOrvikRecordAddress);
        protocol::WriteU32(area + kOrvikSumAddress, ByteSum32(area, kOrvikSumFirst, kOrvikSumLast));
        range.last = std::clamp<int64_t>(kOrvikLastProgrammed, kOrvikLowestLast, kOrvikLastProgrammed);
        range.count = range.last - range.first + 1;
        return range;
    }
    std::memmove(area, area + entry.offset, entry.length);
    range.first = 0;
    range.last = static_cast<int64_t>(entry.length) - 1;
    range.count = entry.length;
    if (slot == kVelpoSlot) {
        entry.version.Write(area);
        protocol::WriteU32(area + kVelpoDataLengthOffset, entry.length - kVelpoHeaderSize);
    }
    return range;
}

}  // namespace vrdmon
