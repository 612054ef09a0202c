#pragma once
// Reading all of a file that the system's user_data_folder.cpp has opened (after its own
// checks of what the file is) through a C runtime descriptor.
#include <cstddef>
#include <optional>
#include <string>

namespace platform::native {

enum class Larger { kRefused, kCut };

// Reads the whole file behind `fd` (or its first `maxBytes` when `larger` is kCut) and
// closes it; nothing with the reason when it holds more than `maxBytes` and `larger` is
// kRefused, or cannot be read to the end.
std::optional<std::string> ReadWhole(int fd, std::size_t maxBytes, std::string* why, Larger larger);

}  // namespace platform::native
