#pragma once
// The first steps of every image export that takes a handle: find the record, and
// refuse a device that is not available, each with the export's own log line.
#include <cstdint>

#include "usblib/frame/device_table.h"
#include "usblib/log/log_message.h"

namespace tz3usb {

// The record for `handle`, or nullptr after logging `lookupFailure` (with
// `lookupMask`) when no record holds the handle, or `notAvailable` (as an error) when
// the device is not available. Either way the export answers 0x80312006.
inline DeviceEntry* FindAvailableEntry(void* handle, uint32_t lookupMask, const char* lookupFailure,
                                       const char* notAvailable) {
    DeviceEntry* entry = FindEntryByHandle(handle);
    if (entry == nullptr) {
        LogMessage(lookupMask, handle, "%s", lookupFailure);
        return nullptr;
    }
    if (entry->available.load() == 0) {
        LogMessage(kLogError, handle, "%s", notAvailable);
        return nullptr;
    }
    return entry;
}

}  // namespace tz3usb
