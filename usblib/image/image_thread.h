#pragma once
// The image thread of one open device: it serves the device's image request queue, one
// request per wake-up, and when told to end it finishes every request still queued as
// cancelled. Open_Cam_Ext starts it (thread_running set to 1 first); Close_Cam ends it
// by setting thread_running to 0 and signalling hNewBufferEvent.
#include "usblib/frame/device_table.h"

namespace tz3usb {

void Image_Thread(DeviceEntry& entry);

}  // namespace tz3usb
