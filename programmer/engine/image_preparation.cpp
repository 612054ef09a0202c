#include "programmer/engine/image_preparation.h"

#include <algorithm>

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

}  // namespace vrdmon
