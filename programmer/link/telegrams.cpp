#include "programmer/link/telegrams.h"

#include <algorithm>

namespace vrdmon {
namespace {

void WriteHeader(std::span<uint8_t> out, uint16_t code, std::size_t size) {
    protocol::WriteU16(out.data(), code);
    protocol::WriteU16(out.data() + 2, static_cast<uint16_t>(size));
}

}  // namespace

std::size_t BuildShortTelegram(std::span<uint8_t> out, uint16_t code) {
    if (out.size() < kShortTelegramSize) return 0;
    WriteHeader(out, code, kShortTelegramSize);
    return kShortTelegramSize;
}

std::size_t BuildRangeTelegram(std::span<uint8_t> out, uint16_t code, uint32_t firstAddress,
                               uint32_t lastAddress) {
    if (out.size() < kRangeTelegramSize) return 0;
    WriteHeader(out, code, kRangeTelegramSize);
    protocol::WriteU32(out.data() + 4, firstAddress);
    protocol::WriteU32(out.data() + 8, lastAddress);
    return kRangeTelegramSize;
}

std::size_t BuildBlockTelegram(std::span<uint8_t> out, uint16_t code, uint32_t firstAddress,
                               std::span<const uint8_t> data) {
    const std::size_t size = kBlockHeaderSize + data.size() + 1;
    if (data.empty() || data.size() > protocol::kMaxBlockData || out.size() < size) return 0;
    WriteHeader(out, code, size);
    protocol::WriteU32(out.data() + 4, firstAddress);
    protocol::WriteU32(out.data() + 8, firstAddress + static_cast<uint32_t>(data.size() - 1));
    std::copy(data.begin(), data.end(), out.begin() + kBlockHeaderSize);
    return size;
}

}  // namespace vrdmon
