#pragma once
// What the system's error codes mean for the device access layer, decided here once:
// the rest of the backend speaks in the contract's outcomes.
#include <windows.h>

#include <string>

#include "usblib/device/usb_bus.h"

namespace usbdev {

// The camera has left the bus: WinUSB fails every request of an unplugged device with
// one of these.
bool MeansDeviceGone(DWORD error);

// ERROR_GEN_FAILURE is both a stalled endpoint and, on some host controllers, a device
// that has gone: the caller tells them apart by asking the device something.
inline bool MayMeanDeviceGone(DWORD error) { return error == ERROR_GEN_FAILURE || MeansDeviceGone(error); }

// The outcome of a finished request; `gone` says whether the device was found gone.
TransferStatus StatusOfCompletion(DWORD error, bool gone);

// Why a camera could not be opened, for the library's log.
std::string OpenFailureText(DWORD error);

}  // namespace usbdev
