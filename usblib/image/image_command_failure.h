#pragma once
// What an image request whose image command failed leaves behind, and the status it
// ends with. The camera may have carried the command out although its answer was lost,
// late or spoiled: the image it then sends must never become a later request's image.
#include <cstdint>

#include "usblib/device/usb_device_object.h"
#include "usblib/frame/device_table.h"

namespace tz3usb {

// The request's status: cancelled when a close made the command fail, "device not
// available" when the camera left the bus, else the command's own error. When the
// camera may still send the image, it is told to drop it and the image endpoint is
// emptied first.
uint32_t ImageCommandFailure(DeviceEntry& entry, usbdev::CCyUSBEndPoint& imageEndpoint, uint32_t commandResult);

}  // namespace tz3usb
