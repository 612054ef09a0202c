#pragma once
// The programmer keeps its texts in the 8-bit encoding of the system it came from,
// Windows-1252 (µ is the byte 0xB5). Whatever shows or stores them converts to UTF-8.
#include <string>
#include <string_view>

namespace vrdmon {

std::string Windows1252ToUtf8(std::string_view text);
// What a window's control shows, back into the program's encoding: a character the
// code page lacks becomes '?'.
std::string Utf8ToWindows1252(std::string_view text);

}  // namespace vrdmon
