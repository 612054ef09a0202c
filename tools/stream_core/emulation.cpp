#include "tools/stream_core/emulation.h"

#include <cstdint>
#include <cstdlib>

#include "tools/stream_core/usb_library.h"

namespace tz3host {

bool CameraIsEmulated() { return std::getenv("TZ3_USB_SIM") != nullptr; }

bool CameraIsEmulatedOnUsb(const UsbLibrary& library, void* handle) {
    // Driver_Status_Info's request 6: 2 is the emulated camera on a real USB stack.
    constexpr uint32_t kCameraKindRequest = 6;
    constexpr uint32_t kEmulatedOnUsb = 2;
    uint32_t info[1] = {kCameraKindRequest};
    uint32_t length = sizeof info;
    return library.Driver_Status_Info != nullptr && library.Driver_Status_Info(handle, info, &length) == 0 &&
           info[0] == kEmulatedOnUsb;
}

}  // namespace tz3host
