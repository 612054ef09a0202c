#pragma once
// Whether a stream is a person's terminal (worth progress bars and colour) rather than a
// file, a pipe or the null device.
#include <cstdio>

namespace platform {

bool IsTerminal(std::FILE* stream);

}  // namespace platform
