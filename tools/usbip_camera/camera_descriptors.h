#pragma once
// The emulated camera's descriptors as tz3-usbip-camera serves them on the default
// control endpoint: the device and configuration of the emulated USB interface, the
// device qualifier of a high-speed device, and the strings (manufacturer, the product
// text that marks the emulated camera, the serial number).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/sim/usb_descriptors.h"

namespace usbip {

using usbdev::sim::kBcdDevice;
using usbdev::sim::kConfigurationValue;
using usbdev::sim::kVendorSpecificClass;

class CameraDescriptors {
public:
    CameraDescriptors(usbdev::UsbId id, uint32_t serialNumber) : id_(id), serial_(std::to_string(serialNumber)) {}

    usbdev::UsbId Id() const { return id_; }
    std::vector<uint8_t> Device() const;
    std::vector<uint8_t> Qualifier() const;
    // String descriptor `index` (0: the language list); nothing for an unknown index.
    std::optional<std::vector<uint8_t>> String(uint8_t index) const;
    // The descriptor GET_DESCRIPTOR asks for with this wValue; nothing (a stall) for one
    // the camera does not have.
    std::optional<std::vector<uint8_t>> ForRequest(uint16_t value) const;

private:
    usbdev::UsbId id_;
    std::string serial_;
};

}  // namespace usbip
