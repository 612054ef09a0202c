#pragma once
// The close of a record: by the host through Close_Cam, by the unload, and the release
// of a record's objects once nothing uses them any more.
#include <cstdint>

#include "platform/library_thread.h"
#include "usblib/frame/device_table.h"

namespace tz3usb {

// Close_Cam's work, at a close of the host (EndingAt::Close) or by the unload
// (EndingAt::Unload), which joins no thread: the loader may hold its lock, and a thread
// that needs it would never end.
uint32_t CloseCam(void** ph, platform::EndingAt at);

// Tears down an open record: the image thread first, then its kernel objects, then the
// device. False, with the record left as it is, when the image thread had to be let go:
// it still uses all of it.
bool ReleaseRecord(DeviceEntry& entry, void* handle, bool logClosed);

// Frees a closed record once the last export inside it has left (see DeviceUse).
void FinishClose(DeviceEntry& entry);

}  // namespace tz3usb
