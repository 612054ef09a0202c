#pragma once
// `vrdmon-cli list`: the cameras on the bus, as a technician checks a set-up before an
// update: device number, where it is plugged in, serial number (GET_CAMERA_TYPE) and
// whether it runs at high speed. It asks the device access layer directly (the one the
// interface library uses), because the library's exports tell neither the bus location
// nor the speed; the serial number comes from one telegram on the camera's bulk pipes.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddListCommand(CLI::App& app);

}  // namespace vrdmon::cli
