#include "usblib/device/real_bus.h"

namespace usbdev {

// The Windows build has no backend for real cameras yet (WinUSB comes next); only the
// emulated camera is reachable.
std::unique_ptr<UsbBus> MakeRealBus(std::string* error) {
    if (error != nullptr) {
        *error = "no USB backend in this build: real cameras cannot be reached; TZ3_USB_SIM selects the emulated camera";
    }
    return nullptr;
}

}  // namespace usbdev
