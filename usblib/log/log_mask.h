#pragma once
// The bits of the 32-bit logging mask. Each line the library logs carries the bits of its
// kinds, and is written when one of them is set in the logging mask. The numbers are a
// stored format: service staff write them into settings files ("logging=0x2009") and pass
// them to Enable_Message_Log, so a bit never changes its meaning.
#include <cstdint>

namespace tz3usb {

// Kinds of line.

// Errors. The only kind that also goes to the error-message output (Enable_Error_Messages)
// and that starts the line with "ERROR ".
inline constexpr uint32_t kLogError = 0x1;
// Devices opened and closed, the endpoints and camera-link parameters found at open, the
// unload, and the "Get device failure" of exports that a caller meets in normal use.
inline constexpr uint32_t kLogOpenClose = 0x2;
// The course of each image transfer: its size, cancellation, retries and time taken.
inline constexpr uint32_t kLogImageTransfer = 0x4;
// The steps of an open, of the image queue and of the image thread; a command read that is
// retried after a time-out.
inline constexpr uint32_t kLogSteps = 0x8;
// Control transfers that completed, and the end-of-image message taken with them.
inline constexpr uint32_t kLogControlDone = 0x40;
// Fine detail for tracing a fault: control and end-of-image handling, failures at open
// that the caller learns of otherwise, FIRMWARE_NOT_SUPPORTED answers, image thread wait
// failures, the transfer loops.
inline constexpr uint32_t kLogDetail = 0x10000;
// The values set with Set_Timeouts.
inline constexpr uint32_t kLogTimeoutSettings = 0x20000;
// The set-up of every block of a bulk image transfer.
inline constexpr uint32_t kLogBulkBlocks = 0x40000;
// Progress of the image queue: images that arrived, buffers the image thread waits for.
inline constexpr uint32_t kLogQueueProgress = 0x80000;

// Bits that are not kinds of line.

// Adds the milliseconds since the previous line to every line; selects no lines.
inline constexpr uint32_t kMaskElapsedColumn = 0x2000;
// Enable_Message_Log always logs the bulk block set-up, whatever mask it is given.
inline constexpr uint32_t kMaskAddedByEnable = kLogBulkBlocks;

}  // namespace tz3usb
