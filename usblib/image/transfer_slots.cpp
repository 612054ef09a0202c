#include "usblib/image/transfer_slots.h"

namespace tz3usb {

TransferSlots::TransferSlots(usbdev::BackendDevice& device, uint8_t endpoint, uint32_t slots)
    : device_(device), endpoint_(endpoint), overlapped_(new usbdev::Overlapped[slots]), slots_(slots) {
    for (uint32_t slot = 0; slot < slots; ++slot) {
        events_.push_back(std::make_unique<platform::Event>(platform::Event::Reset::Auto));
        overlapped_[slot].event = events_.back().get();
    }
}

TransferSlots::~TransferSlots() {
    for (uint32_t slot = 0; slot < slots_; ++slot) {
        if (overlapped_[slot].IsPending()) {
            Abort();
            break;
        }
    }
}

void TransferSlots::Start(uint32_t slot, std::span<uint8_t> buffer, uint32_t isoPackets) {
    usbdev::Overlapped& overlapped = overlapped_[slot];
    overlapped.bytes.store(0);
    overlapped.isoPackets.clear();
    events_[slot]->ResetEvent();
    if (buffer.empty() || !device_.Submit(endpoint_, buffer, overlapped, isoPackets)) {
        overlapped.status.store(buffer.empty() ? usbdev::TransferStatus::Completed : usbdev::TransferStatus::Failed);
        events_[slot]->Set();
    }
}

std::optional<uint32_t> TransferSlots::Received(uint32_t slot) const {
    const usbdev::Overlapped& overlapped = overlapped_[slot];
    if (overlapped.IsPending()) return std::nullopt;
    return overlapped.bytes.load();
}

void TransferSlots::Abort() { device_.AbortPipe(endpoint_); }

void TransferSlots::Reset() { device_.ResetPipe(endpoint_); }

}  // namespace tz3usb
