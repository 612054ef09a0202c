#pragma once
// One image from the camera into a caller's buffer, over the bulk image endpoint or
// the isochronous one. Only the image thread calls these; it passes 0 as the time-out
// override (no override: the endpoint's own rule for the wait per block applies).
#include <cstdint>

#include "usblib/frame/device_table.h"

namespace tz3usb {

uint32_t Get_Image_Queued_Bulk(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                               uint32_t last, uint32_t reserved, uint8_t* buffer, uint32_t size);
uint32_t Iso_transfer(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                      uint32_t last, uint32_t reserved, uint8_t* buffer, uint32_t size);

}  // namespace tz3usb
