#pragma once
// `vrdmon-cli verify [--packet FILE] [--json]`: reads back every block that the update
// writes, device by device, and compares it with the image the update prepares for it.
// Exit 0 only when every device matches.
#include <CLI/CLI.hpp>

#include "programmer/cli/terminal_view.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {

void AddVerifyCommand(CLI::App& app);

// Runs the verification with the packet loaded in `logic` and reports each device in
// `view`; the exit code (kExitSuccess only when every device matches).
int VerifyAndReport(ProgrammerLogic& logic, TerminalView& view);

}  // namespace vrdmon::cli
