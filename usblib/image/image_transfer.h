#pragma once
// One image from the camera into a caller's buffer, over the bulk image endpoint or
// the isochronous one. Only the image thread calls these; it passes 0 as the time-out
// override (no override: the endpoint's own rule for the wait per block applies).
#include <cstdint>

#include "protocol/error_words.h"
#include "usblib/frame/device_table.h"

namespace tz3usb {

uint32_t Get_Image_Queued_Bulk(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                               uint32_t last, uint32_t reserved, uint8_t* buffer, uint32_t size);
uint32_t Iso_transfer(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                      uint32_t last, uint32_t reserved, uint8_t* buffer, uint32_t size);

// The status of an image whose image command failed: a close that began meanwhile made
// the command fail (the device is no longer available to it), and the caller learns that
// the close cancelled the image; otherwise the command's own error.
inline uint32_t ImageCommandFailure(const DeviceEntry& entry, uint32_t commandResult) {
    return entry.thread_running.load() == 0 ? protocol::usb::kCancelled : commandResult;
}

}  // namespace tz3usb
