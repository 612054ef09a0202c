#pragma once
// A handle opened on an emulated camera. It lives as long as the camera stays on the
// bus: once the camera leaves (REBOOT, unplug) every call fails with NoDevice, as a real
// handle does after a re-enumeration.
#include <array>
#include <memory>

#include "usblib/device/backends/sim/camera_port.h"
#include "usblib/device/usb_bus.h"

namespace usbdev::sim {

class SimBusState;

class SimDevice final : public BackendDevice {
public:
    // On a port whose interface this open has claimed; the claim goes with the device.
    SimDevice(std::shared_ptr<SimBusState> bus, CameraPort& port, uint64_t generation);
    ~SimDevice() override;

    bool IsHighSpeed() const override { return true; }
    std::vector<EndpointDescriptor> Endpoints() const override;
    int HighestAltSetting() const override;
    int CurrentAltSetting() const override { return port_.AltSetting(); }
    bool SelectAltSetting(int setting) override { return port_.SelectAltSetting(generation_, setting); }

    bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped,
                uint32_t isoPackets = 0) override;
    void AbortPipe(uint8_t endpoint) override { port_.Abort(generation_, endpoint); }
    // Completes it at once unless it completed meanwhile.
    void CancelTransfer(Overlapped& overlapped) override { port_.CancelTransfer(overlapped); }
    // The fast camera does not make a read wait out a time-out that nothing can prevent.
    bool EndIfNothingCanCome(Overlapped& overlapped) override { return port_.EndIfNothingCanCome(overlapped); }
    void ResetPipe(uint8_t endpoint) override { port_.Abort(generation_, endpoint); }
    std::optional<uint32_t> CurrentFrameNumber() override { return port_.FrameNumber(generation_); }
    void SetTransferSize(uint8_t endpoint, uint32_t bytes) override;
    bool IsPresent() const override { return port_.IsCurrent(generation_); }
    // The emulated camera's serial number, in decimal, stands in for its USB serial string.
    std::string SerialNumber() const override;
    CameraKind Kind() const override { return CameraKind::EmulatedInProcess; }

    bool IsOn(const CameraPort* port) const { return port == &port_; }

    // The size last set for an endpoint (0 when never set); the emulated driver moves any
    // size, so this is only remembered.
    uint32_t TransferSize(uint8_t endpoint) const;

private:
    std::shared_ptr<SimBusState> bus_;  // keeps the cameras alive while the handle is open
    CameraPort& port_;
    const uint64_t generation_;
    std::array<std::atomic<uint32_t>, 32> transferSizes_{};
};

}  // namespace usbdev::sim
