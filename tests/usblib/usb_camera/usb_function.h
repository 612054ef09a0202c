#pragma once
// What sits behind a USB device's endpoints, as an emulated host controller (usbfs or
// the WinUSB stand-in) sees it: data in, data out, the alternate setting and endpoint
// resets. Knows nothing of either.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace usb_camera {

// What a device offers per alternate setting: endpoint address, type (USB attribute
// bits 0-1) and maximum packet size.
struct EndpointInfo {
    uint8_t address;
    uint8_t type;
    uint16_t maxPacket;
};

class UsbFunction {
public:
    virtual ~UsbFunction() = default;
    // Data of one OUT transfer.
    virtual void Out(uint8_t endpoint, std::span<const uint8_t> data) = 0;
    // Fills a pending IN transfer (or one isochronous packet): the bytes written, or
    // nothing while the device has nothing to send on that endpoint.
    virtual std::optional<std::size_t> In(uint8_t endpoint, std::span<uint8_t> room) = 0;
    virtual void SelectAltSetting(int setting) = 0;
    // Clear-halt: the endpoint starts afresh; what the device held for it is dropped.
    virtual void ResetEndpoint(uint8_t endpoint) = 0;
    // False once the device has dropped off the bus.
    virtual bool OnBus() const = 0;
};

}  // namespace usb_camera
