#pragma once
// `vrdmon-cli read-hw` and `vrdmon-cli write-hw --number N --word W`: the programmer
// window's service commands for the hardware version record of the microcontroller.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddHardwareVersionCommands(CLI::App& app);

}  // namespace vrdmon::cli
