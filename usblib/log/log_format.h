#pragma once
// The message part of a log line. Conversions are printf's, except that a pointer (%p)
// is written as upper-case hexadecimal of the pointer's full width with no prefix of its
// own ("0x%p" gives 0x0000000000001234 on a 64-bit build, never "0x0x1234" or "(nil)"),
// as the log format that service tools read has it.
#include <cstdarg>
#include <cstddef>

namespace tz3usb {

// Writes at most `capacity` bytes including the terminator (nothing when it is 0) and
// returns the length of the text as written.
std::size_t FormatLogText(char* out, std::size_t capacity, const char* format, va_list args);

}  // namespace tz3usb
