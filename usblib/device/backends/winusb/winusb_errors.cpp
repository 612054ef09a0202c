#include "usblib/device/backends/winusb/winusb_errors.h"

namespace usbdev {

namespace {
// "A device which does not exist was specified": newer SDKs name it, MinGW-w64 does not.
constexpr DWORD kErrorNoSuchDevice = 433;
}  // namespace

bool MeansDeviceGone(DWORD error) {
    return error == ERROR_BAD_COMMAND || error == ERROR_DEVICE_NOT_CONNECTED || error == kErrorNoSuchDevice ||
           error == ERROR_FILE_NOT_FOUND || error == ERROR_DEVICE_REMOVED;
}

TransferStatus StatusOfCompletion(DWORD error, bool gone) {
    if (error == ERROR_SUCCESS) return TransferStatus::Completed;
    if (gone) return TransferStatus::NoDevice;
    if (error == ERROR_OPERATION_ABORTED) return TransferStatus::Cancelled;
    return TransferStatus::Failed;  // stall, time-out, bus error
}

std::string OpenFailureText(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // WinUSB gives one open file at a time the device, in this process or another.
        return "busy: the camera is open in another program, or already in this one";
    default:
        if (MeansDeviceGone(error)) return "the camera left the bus";
        return "cannot open: Windows error " + std::to_string(error);
    }
}

}  // namespace usbdev
