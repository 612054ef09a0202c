#pragma once
// `vrdmon-cli program [--packet FILE] [--json]`: what "Program" does in the programmer
// window, after the connection window's start-up. Exits 0 only when the update succeeded.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddProgramCommand(CLI::App& app);

}  // namespace vrdmon::cli
