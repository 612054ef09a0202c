#include "usblib/device/real_bus.h"

#include "usblib/device/backends/winusb/winusb_bus.h"

namespace usbdev {

std::unique_ptr<UsbBus> MakeRealBus(std::string* error) { return MakeWinusbBus(error); }

}  // namespace usbdev
