#pragma once
// The W data requests an image transfer keeps in flight: one auto-reset event and one
// overlapped record per slot. The destructor aborts whatever is still pending on the
// endpoint, so no request outlives the records it writes into.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/event.h"
#include "usblib/device/usb_bus.h"

namespace tz3usb {

class TransferSlots {
public:
    TransferSlots(usbdev::BackendDevice& device, uint8_t endpoint, uint32_t slots);
    ~TransferSlots();
    TransferSlots(const TransferSlots&) = delete;
    TransferSlots& operator=(const TransferSlots&) = delete;

    // Starts a transfer into `buffer` in slot `slot` (isoPackets 0: bulk). A request
    // that cannot be submitted completes at once with 0 bytes, so that its waiter sees
    // it end and the device checks that follow decide what happened. An empty request is
    // not sent at all and completes the same way.
    void Start(uint32_t slot, std::span<uint8_t> buffer, uint32_t isoPackets = 0);
    platform::Event& EventOf(uint32_t slot) { return *events_[slot]; }
    // Bytes received by the slot's request, without waiting; nothing while it is pending.
    std::optional<uint32_t> Received(uint32_t slot) const;
    // Cancels every pending request of the endpoint and waits until each is completed.
    void Abort();
    void Reset();

private:
    usbdev::BackendDevice& device_;
    uint8_t endpoint_;
    std::vector<std::unique_ptr<platform::Event>> events_;
    std::unique_ptr<usbdev::Overlapped[]> overlapped_;
    uint32_t slots_;
};

}  // namespace tz3usb
