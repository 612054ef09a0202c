#pragma once
// The emulated camera's standard USB descriptors as a real device reports them: the
// device descriptor and its one configuration (one vendor-specific interface whose two
// alternate settings carry the endpoint layout). Served by tz3-usbip-camera on a real USB
// stack, and by the stand-ins of usbfs and WinUSB that the backend tests run against.
#include <cstdint>
#include <vector>

#include "usblib/device/backends/camera_ids.h"

namespace usbdev::sim {

inline constexpr uint8_t kDeviceDescriptorType = 1;
inline constexpr uint8_t kConfigurationDescriptorType = 2;
inline constexpr uint8_t kStringDescriptorType = 3;
inline constexpr uint8_t kConfigurationValue = 1;
inline constexpr uint16_t kBcdDevice = 0x0100;
inline constexpr uint8_t kVendorSpecificClass = 0xFF;

// The string indexes a device descriptor names when the camera has strings.
struct StringIndexes {
    uint8_t manufacturer = 0;
    uint8_t product = 0;
    uint8_t serialNumber = 0;
};

std::vector<uint8_t> DeviceDescriptor(UsbId id, StringIndexes strings = {});
std::vector<uint8_t> ConfigurationDescriptor();

}  // namespace usbdev::sim
