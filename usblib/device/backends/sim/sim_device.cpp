#include "usblib/device/backends/sim/sim_device.h"

#include "platform/event.h"
#include "usblib/device/backends/sim/endpoint_layout.h"

namespace usbdev::sim {
namespace {
std::size_t SizeSlot(uint8_t endpoint) { return (endpoint & 0x0F) | ((endpoint & 0x80) >> 3); }
}  // namespace

SimDevice::SimDevice(std::shared_ptr<SimBusState> bus, CameraPort& port, uint64_t generation)
    : bus_(std::move(bus)), port_(port), generation_(generation) {}

SimDevice::~SimDevice() { port_.CancelOwnedBy(this); }

std::vector<EndpointDescriptor> SimDevice::Endpoints() const {
    const auto endpoints = EndpointsOfSetting(port_.AltSetting());
    return {endpoints.begin(), endpoints.end()};
}

int SimDevice::HighestAltSetting() const { return kHighestAltSetting; }

bool SimDevice::Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets) {
    return port_.Submit(this, generation_, endpoint, buffer, overlapped, isoPackets);
}

bool SimDevice::Transfer(uint8_t endpoint, uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) {
    platform::Event done(platform::Event::Reset::Manual);
    Overlapped overlapped;
    overlapped.event = &done;
    if (!Submit(endpoint, std::span<uint8_t>(buffer, length), overlapped)) {
        length = 0;
        return false;
    }
    // The fast camera does not make a read wait out a time-out that nothing can prevent.
    const bool endedAtOnce = timeoutMs != 0 && port_.EndIfNothingCanCome(overlapped);
    if (!endedAtOnce &&
        done.Wait(timeoutMs == 0 ? platform::kWaitInfinite : timeoutMs) == platform::WaitResult::Timeout) {
        port_.CancelTransfer(overlapped);  // completes it now unless it completed meanwhile
    }
    length = overlapped.bytes.load();
    return overlapped.status.load(std::memory_order_acquire) == TransferStatus::Completed;
}

void SimDevice::SetTransferSize(uint8_t endpoint, uint32_t bytes) {
    transferSizes_[SizeSlot(endpoint)].store(bytes);
}

uint32_t SimDevice::TransferSize(uint8_t endpoint) const { return transferSizes_[SizeSlot(endpoint)].load(); }

}  // namespace usbdev::sim
