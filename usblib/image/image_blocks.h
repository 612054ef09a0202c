#pragma once
// How an image of S bytes is split into data requests: with P the endpoint's maximum
// packet size, an image of more than `packets_per_request` packets is read in blocks of
// packets_per_request × P bytes, the last block holding the rest; a smaller image is
// one block of S bytes. Block k lands at offset k × block bytes.
#include <cstdint>

namespace tz3usb {

// Requests in flight at once, at most.
inline constexpr uint32_t kMaxRequestsInFlight = 4;

struct ImageBlocks {
    uint32_t count = 0;       // N
    uint64_t blockBytes = 0;  // of every block but the last
    uint32_t lastBytes = 0;

    uint32_t BytesOf(uint32_t block) const {
        return block + 1 == count ? lastBytes : static_cast<uint32_t>(blockBytes);
    }
    uint64_t OffsetOf(uint32_t block) const { return block * blockBytes; }
    uint64_t Total() const { return count == 0 ? 0 : OffsetOf(count - 1) + lastBytes; }
    // W: the requests kept in flight.
    uint32_t Slots() const { return count < kMaxRequestsInFlight ? count : kMaxRequestsInFlight; }
};

// `maxPacketSize` and `packetsPerRequest` must not be 0.
inline ImageBlocks PlanImageBlocks(uint32_t size, uint32_t maxPacketSize, uint32_t packetsPerRequest) {
    const uint64_t packets = (static_cast<uint64_t>(size) + maxPacketSize - 1) / maxPacketSize;
    if (packets <= packetsPerRequest) return ImageBlocks{1, size, size};
    const uint64_t blockBytes = static_cast<uint64_t>(packetsPerRequest) * maxPacketSize;
    const auto count = static_cast<uint32_t>((packets + packetsPerRequest - 1) / packetsPerRequest);
    return ImageBlocks{count, blockBytes, static_cast<uint32_t>(size - (count - 1) * blockBytes)};
}

// The transfer size the driver is told for an image endpoint: P × packets_per_request,
// held at the largest 32-bit value.
inline uint32_t ImageTransferSize(uint32_t maxPacketSize, uint32_t packetsPerRequest) {
    const uint64_t bytes = static_cast<uint64_t>(maxPacketSize) * packetsPerRequest;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

}  // namespace tz3usb
