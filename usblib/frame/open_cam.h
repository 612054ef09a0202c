#pragma once
// The open of a camera by its device number: a fresh open that sets up the record, its
// objects and the camera, or a reopen of a record already open.
#include <cstdint>
#include <string>

namespace tz3usb {

// Open_Cam_Ext's work.
uint32_t OpenCamExt(uint32_t n, void** ph);

// "VEQ_USB_COM_" + "_" + the device number, on a bus with a key followed by "@" + the key.
std::string DeviceMutexName(uint32_t deviceNumber, const std::string& busKey = {});

}  // namespace tz3usb
