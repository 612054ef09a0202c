#pragma once
// The size of the pieces in which a real-USB backend moves one request, per endpoint:
// what the library asked for (SetTransferSize) rounded up to whole packets, within the
// backend's own limit. Whole packets, so that a piece boundary never looks like a short
// packet to the device or to the caller. Used under the owning device's lock.
#include <algorithm>
#include <cstdint>
#include <map>

#include "usblib/device/usb_bus.h"

namespace usbdev {

inline uint32_t RoundUpToPackets(uint32_t bytes, uint16_t maxPacket) {
    if (maxPacket == 0) return bytes;
    return (bytes + maxPacket - 1) / maxPacket * maxPacket;
}

class PieceSizes {
public:
    // The library's choice for `endpoint`; 0 forgets it.
    void Ask(const EndpointDescriptor& endpoint, uint32_t bytes) {
        if (bytes == 0) {
            asked_.erase(endpoint.address);
        } else {
            asked_[endpoint.address] = RoundUpToPackets(bytes, endpoint.maxPacketSize);
        }
    }

    // The piece for `endpoint` when the backend moves at most `backendLimit` bytes in
    // one: whole packets, and never less than one packet.
    uint32_t PieceFor(const EndpointDescriptor& endpoint, uint32_t backendLimit) const {
        const uint32_t packet = std::max<uint16_t>(endpoint.maxPacketSize, 1);
        const uint32_t limit = std::max(backendLimit / packet * packet, packet);
        const auto asked = asked_.find(endpoint.address);
        return asked == asked_.end() ? limit : std::min(asked->second, limit);
    }

private:
    std::map<uint8_t, uint32_t> asked_;
};

}  // namespace usbdev
