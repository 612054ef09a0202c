#pragma once
// `vrdmon-cli status [--packet FILE] [--json]`: what the connected camera has: serial
// number and type, the image it booted (or that its boot check failed), the
// microcontroller's image and hardware version records, and for each device the packet
// would program its version in the packet beside what the camera reports. Only reads.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddStatusCommand(CLI::App& app);

}  // namespace vrdmon::cli
