#pragma once
// The library's diagnostic log: one line per call, written only when the line's mask
// shares a bit with the logging mask. The mask names the line's kinds (log_mask.h);
// kLogError marks an error line, which also goes to the error-message output chosen with
// Enable_Error_Messages.
#include <cstdint>

#include "usblib/log/log_mask.h"

namespace tz3usb {

// The handle column of lines that concern no open device carries a small placeholder.
inline void* HandleColumn(uintptr_t placeholder) { return reinterpret_cast<void*>(placeholder); }

void LogMessage(uint32_t mask, void* handle, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Shows an error text as the error-message flags say (standard error stands in for the
// message box, as a library cannot assume a window system), unchanged.
void ShowErrorMessage(const char* text);

}  // namespace tz3usb
