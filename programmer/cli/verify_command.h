#pragma once
// `vrdmon-cli verify [--packet FILE] [--json]`: reads back every block that the update
// writes, device by device, and compares it with the image the update prepares for it.
// Exit 0 only when every device matches.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

#include "programmer/cli/terminal_view.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {

void AddVerifyCommand(CLI::App& app);

// How a verification ended, for its exit code and for the update's record.
struct VerifyEnd {
    int exitCode = 0;        // kExitSuccess only when every device matches
    std::string outcome;     // "matches", "differs", "not_verifiable" or "failed"
    std::string step;        // where it failed; empty when every device matches
    uint32_t errorWord = 0;  // of that step, when there is one
};

// Runs the verification with the packet loaded in `logic` and reports each device in
// `view` (the result event carries `extra` too).
VerifyEnd VerifyAndReport(ProgrammerLogic& logic, TerminalView& view,
                          const nlohmann::json& extra = nlohmann::json::object());

}  // namespace vrdmon::cli
