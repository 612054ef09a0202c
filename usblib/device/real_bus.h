#pragma once
// The bus of real cameras: libusb on Linux, WinUSB on Windows.
#include <memory>
#include <string>

#include "usblib/device/usb_bus.h"

namespace usbdev {

// nullptr, with the reason in `error`, when the build has no backend for real USB.
std::unique_ptr<UsbBus> MakeRealBus(std::string* error);

}  // namespace usbdev
