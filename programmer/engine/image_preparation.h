#pragma once
// Checks and stamps that the engine applies to images in the staging area.
#include <cstddef>
#include <cstdint>

#include "programmer/firmware/update_packet.h"

namespace vrdmon {

// Unsigned 32-bit sum of area[first] .. area[last] inclusive; 0 when first > last.
uint32_t ByteSum32(const uint8_t* area, uint32_t first, uint32_t last);

// True when all n bytes are 0xFF (erased flash), also for n = 0.
bool IsBlank(const uint8_t* block, std::size_t n);

// The 8 decimal digits of `value` (the low 8 when it has more), most significant
// first, each as a 16-bit little-endian character: 16 bytes at `destination`.
void WriteSerialDigits(uint32_t value, uint8_t* destination);

// The addresses a slot's image is programmed at (signed: an empty image has
// last = first - 1 and no block).
struct SlotImageRange {
    int64_t first = 0;
    int64_t last = -1;
    int64_t count = 0;
};

// Prepares slot `slot`'s image in `area` (a staging area) as the update programs it:
// the microcontroller's version record and code sum in place, the FPGA and USB
// configuration images moved to the bottom, the FPGA header's record and length. The
// entry must lie inside the area.
SlotImageRange PrepareImageInArea(int slot, const PacketEntry& entry, uint8_t* area);

}  // namespace vrdmon
