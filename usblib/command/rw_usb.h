#pragma once
// One bulk transfer on an endpoint through the driver, in up to three tries of a third
// of the time-out each; an endpoint whose try timed out is aborted and reset before the
// next try, which moves the whole buffer again.
#include <cstdint>

#include "usblib/device/usb_device_object.h"

namespace tz3usb {

// `length`: in, the buffer's size; out, the bytes moved. Returns 0, 0xA0312005, or
// 0x80312006 once the device has left the bus (no try can succeed then).
uint32_t rw_usb(usbdev::UsbDeviceObject& device, uint8_t endpoint, uint8_t* buffer, uint32_t* length,
                uint32_t timeoutMs);

// One read of whatever the endpoint holds now, waiting at most `waitMs`, without retries
// or log lines: for draining what an earlier command or image left behind. True when a
// transfer completed; `length` becomes the bytes read.
bool ReadIfWaiting(usbdev::UsbDeviceObject& device, uint8_t endpoint, uint8_t* buffer, uint32_t* length,
                   uint32_t waitMs);

}  // namespace tz3usb
