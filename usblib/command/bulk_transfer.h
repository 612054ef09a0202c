#pragma once
// The wait for the camera's end-of-image message after the data of an image: if no
// command has seen it yet (image_done_flag), it is read from the control-in endpoint
// under the device mutex.
#include <cstdint>

#include "usblib/device/device_table.h"

namespace tz3usb {

// Returns an error word that callers ignore (0, or 0x80312006 for a device not available).
uint32_t Bulk_transfer(DeviceEntry& entry);

}  // namespace tz3usb
