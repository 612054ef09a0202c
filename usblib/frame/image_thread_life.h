#pragma once
// The start of a record's image thread at a fresh open and its end at the close.
#include "platform/library_thread.h"
#include "usblib/frame/device_table.h"

namespace tz3usb {

// Starts the image thread of `entry` with the highest normal priority; the thread holds
// the record (DeviceUse) for its whole life. Throws std::system_error when the system
// gives no thread.
void StartImageThread(DeviceEntry& entry, void* handle);

// Ends the image thread before anything it uses is released: at a close, where it is
// joined, or at the unload, where it is not. False when it was let go still running: it
// still uses the record, which then says so (`imageThreadLetGo`).
bool StopImageThread(DeviceEntry& entry, void* handle, platform::EndingAt at);

// Whether the calling thread is the image thread of `entry` (a call from the error callback).
bool OnImageThreadOf(const DeviceEntry& entry);

}  // namespace tz3usb
