#pragma once
// The first steps of every image export that takes a handle: find the record, and
// refuse a device that is not available, each with the export's own log line.
#include <cstdint>

#include "usblib/frame/device_table.h"
#include "usblib/log/log_message.h"

namespace tz3usb {

// A hold on the record for `handle`, or an empty one after logging `lookupFailure` (with
// `lookupMask`) when no record holds the handle, or `notAvailable` (as an error) when
// the device is not available. Either way the export answers 0x80312006.
inline DeviceUse FindAvailableEntry(void* handle, uint32_t lookupMask, const char* lookupFailure,
                                    const char* notAvailable) {
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(lookupMask, handle, "%s", lookupFailure);
        return DeviceUse(nullptr);
    }
    if (entry->available.load() == 0) {
        LogMessage(kLogError, handle, "%s", notAvailable);
        return DeviceUse(nullptr);
    }
    return entry;
}

}  // namespace tz3usb
