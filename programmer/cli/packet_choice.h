#pragma once
// The packet a camera command works from: the built-in one, or the file given with
// --packet. Shared by program, verify and status.
#include <CLI/CLI.hpp>

#include <string>

#include "programmer/cli/terminal_view.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {

// Adds --packet FILE, stored in `file`.
void AddPacketOption(CLI::App* command, std::string& file);

// Loads the chosen packet into `logic`; false (and a note in `view`) when it did not load.
bool LoadChosenPacket(ProgrammerLogic& logic, const std::string& file, TerminalView& view);

}  // namespace vrdmon::cli
