#pragma once
// The camera's USB descriptors as a real camera reports them: one configuration with
// one vendor-class interface whose two alternate settings carry the emulated camera's
// endpoint layout (telegram pipes in both, bulk image endpoint in setting 0,
// isochronous image endpoint in setting 1).
#include <cstdint>
#include <vector>

#include "tests/usblib/usb_camera/usb_function.h"

namespace usb_camera {

std::vector<std::vector<EndpointInfo>> CameraEndpointSettings();

// Device descriptor followed by the configuration descriptor with everything below it,
// as sysfs "descriptors" and a usbfs read give them.
std::vector<uint8_t> CameraDescriptors(uint16_t vendor, uint16_t product);

}  // namespace usb_camera
