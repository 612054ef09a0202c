#pragma once
// Turns any 32-bit error word into one line of English for the operator: layer name,
// the word in hexadecimal, device name and the text of the word's code.
#include <cstdint>

namespace vrdmon {

// Below this many bytes FormatErrorText leaves the buffer untouched: the "buffer too
// short" line with the longest word needs 37 characters and its terminator.
inline constexpr uint32_t kMinErrorTextLength = 40;

// Writes one NUL-terminated line of at most `length` bytes (terminator included).
// Keeps no state; safe from any thread.
void FormatErrorText(uint32_t word, char* buffer, uint32_t length);

}  // namespace vrdmon
