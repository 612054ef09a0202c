#pragma once
// What a fresh open asks of the camera once its record can send commands: the camera-link
// configuration the image transfer expects, and whether the camera speaks the USB
// interface query.
#include "usblib/frame/device_table.h"

namespace tz3usb {

// The camera link is switched to the configuration with bit 2 of L set, as the image
// transfer expects; the record takes the clock and T the camera answers. The baud rate
// is only logged.
void ConfigureCameraLink(DeviceEntry& entry, void* handle);
// Sets `interface_params_ok` from the camera's answer to the USB interface query; a
// camera that answers has any image transfer it still runs cancelled.
void QueryUsbInterface(DeviceEntry& entry, void* handle);

}  // namespace tz3usb
