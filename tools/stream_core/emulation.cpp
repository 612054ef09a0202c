#include "tools/stream_core/emulation.h"

#include <cstdint>
#include <cstdlib>

#include "tools/stream_core/usb_library.h"

namespace tz3host {

bool CameraIsEmulated() { return std::getenv("TZ3_USB_SIM") != nullptr; }

namespace {

// Driver_Status_Info's request 6: what the camera is.
constexpr uint32_t kCameraKindRequest = 6;
constexpr uint32_t kEmulatedInProcess = 1;
constexpr uint32_t kEmulatedOnUsb = 2;

bool CameraKindIs(const UsbLibrary& library, void* handle, uint32_t kind) {
    uint32_t info[1] = {kCameraKindRequest};
    uint32_t length = sizeof info;
    return library.Driver_Status_Info != nullptr && library.Driver_Status_Info(handle, info, &length) == 0 &&
           info[0] == kind;
}

}  // namespace

bool CameraIsEmulatedOnUsb(const UsbLibrary& library, void* handle) {
    return CameraKindIs(library, handle, kEmulatedOnUsb);
}

bool CameraIsEmulatedInProcess(const UsbLibrary& library, void* handle) {
    return CameraKindIs(library, handle, kEmulatedInProcess);
}

}  // namespace tz3host
