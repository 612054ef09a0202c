#pragma once
// Whether the camera behind a record is still the one the record opened. A camera that
// left the bus takes its open with it: every later call on the record answers "device
// not available", also once a camera is back at that place on the bus, since the
// record belongs to the device that left (a new open gets the camera that is there now).
#include "usblib/frame/device_table.h"

namespace tz3usb {

// True once the record's device has left the bus (asked of the driver only when the
// record does not know it yet, so that the good path pays nothing); the first time it
// makes the record unavailable and logs it.
bool DeviceHasLeft(DeviceEntry& entry);

}  // namespace tz3usb
