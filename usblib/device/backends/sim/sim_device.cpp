#include "usblib/device/backends/sim/sim_device.h"

#include "usblib/device/backends/sim/emulated_bus.h"
#include "usblib/device/backends/sim/endpoint_layout.h"

namespace usbdev::sim {
namespace {
std::size_t SizeSlot(uint8_t endpoint) { return (endpoint & 0x0F) | ((endpoint & 0x80) >> 3); }
}  // namespace

SimDevice::SimDevice(std::shared_ptr<SimBusState> bus, CameraPort& port, uint64_t generation)
    : bus_(std::move(bus)), port_(port), generation_(generation) {
    bus_->DeviceOpened();
}

SimDevice::~SimDevice() {
    port_.CancelOwnedBy(this);
    port_.ReleaseClaim(generation_);
    bus_->DeviceClosed();
}

std::vector<EndpointDescriptor> SimDevice::Endpoints() const {
    const auto endpoints = EndpointsOfSetting(port_.AltSetting());
    return {endpoints.begin(), endpoints.end()};
}

std::string SimDevice::SerialNumber() const {
    return std::to_string(port_.WithCamera([](camsim::Camera& camera) { return camera.Serial(); }));
}

int SimDevice::HighestAltSetting() const { return kHighestAltSetting; }

bool SimDevice::Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets) {
    return port_.Submit(this, generation_, endpoint, buffer, overlapped, isoPackets);
}

void SimDevice::SetTransferSize(uint8_t endpoint, uint32_t bytes) {
    transferSizes_[SizeSlot(endpoint)].store(bytes);
}

uint32_t SimDevice::TransferSize(uint8_t endpoint) const { return transferSizes_[SizeSlot(endpoint)].load(); }

}  // namespace usbdev::sim
