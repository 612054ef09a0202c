#pragma once
// The bus of real cameras that this build has a backend for (libusb on Linux; none yet
// on Windows), and what the programmer's camera list says about its devices.
#include <memory>
#include <string>

#include "usblib/device/usb_bus.h"

namespace usbdev {

// nullptr, with the reason in `error`, when the build has no backend for real USB.
std::unique_ptr<UsbBus> MakeRealBus(std::string* error);

// Where device `deviceNumber` of `bus` sits, when `bus` is the real bus ("1-2.3");
// empty otherwise.
std::string RealBusLocation(UsbBus& bus, int deviceNumber);

// What the real bus looked for, to follow "no camera found"; empty for other buses.
std::string NoRealCameraHint(const UsbBus& bus);

}  // namespace usbdev
