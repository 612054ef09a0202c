#pragma once
// The endpoints of each alternate setting of a device's first interface, read from its
// configuration descriptor as WinUSB returns it.
#include <cstdint>
#include <span>
#include <vector>

#include "usblib/device/usb_bus.h"

namespace usbdev {

// Entry s: the endpoints of alternate setting s, without the default control endpoint.
// Empty when the descriptor holds no interface or is cut short.
std::vector<std::vector<EndpointDescriptor>> InterfaceSettingsOf(std::span<const uint8_t> configuration);

}  // namespace usbdev
