#include "usblib/device/real_bus.h"

#include "usblib/device/backends/libusb/libusb_bus.h"

namespace usbdev {

std::unique_ptr<UsbBus> MakeRealBus(std::string* error) { return MakeLibusbBus(error); }

}  // namespace usbdev
