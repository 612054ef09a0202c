#pragma once
// The wait for the camera's end-of-image message after the data of an image: if no
// command has seen it yet (image_done_flag), it is read from the control-in endpoint
// under the device mutex.
#include <cstdint>

#include "usblib/frame/device_table.h"

namespace tz3usb {

// 0 when the end-of-image message was seen; 0x80312018 when it was looked for and did
// not come (the image is lost); 0x80312006 for a device not available. A mutex that
// could not be had (abandoned, or busy for both waits) leaves the end unchecked: 0.
uint32_t Bulk_transfer(DeviceEntry& entry);

}  // namespace tz3usb
