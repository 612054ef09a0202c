#pragma once
// One bulk transfer on an endpoint through the driver, in up to three tries of a third
// of the time-out each; an endpoint whose try timed out is aborted and reset before the
// next try, which moves the whole buffer again.
#include <cstdint>

#include "usblib/device/usb_device_object.h"

namespace tz3usb {

// `length`: in, the buffer's size; out, the bytes moved. Returns 0 or 0xA0312005.
uint32_t rw_usb(usbdev::UsbDeviceObject& device, uint8_t endpoint, uint8_t* buffer, uint32_t* length,
                uint32_t timeoutMs);

}  // namespace tz3usb
