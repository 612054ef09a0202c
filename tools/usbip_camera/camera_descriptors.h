#pragma once
// The emulated camera's USB descriptors as a real device reports them on its default
// control endpoint: the device, its one configuration (one vendor-specific interface
// with the bulk setting 0 and the isochronous setting 1 of the emulated endpoint
// layout), the device qualifier of a high-speed device, and the strings (manufacturer,
// the product text that marks the emulated camera, the serial number).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usblib/device/backends/camera_ids.h"

namespace usbip {

inline constexpr uint8_t kDescriptorDevice = 1;
inline constexpr uint8_t kDescriptorConfiguration = 2;
inline constexpr uint8_t kDescriptorString = 3;
inline constexpr uint8_t kDescriptorQualifier = 6;
inline constexpr uint8_t kConfigurationValue = 1;
inline constexpr uint16_t kBcdDevice = 0x0100;
inline constexpr uint8_t kVendorSpecificClass = 0xFF;

class CameraDescriptors {
public:
    CameraDescriptors(usbdev::UsbId id, uint32_t serialNumber) : id_(id), serial_(std::to_string(serialNumber)) {}

    usbdev::UsbId Id() const { return id_; }
    std::vector<uint8_t> Device() const;
    std::vector<uint8_t> Configuration() const;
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
