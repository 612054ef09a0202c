#pragma once
// `vrdmon-cli history [--serial S] [--json]`: the update history of this user, newest
// last: when, how long, which program, which camera and packet, and how each update
// ended (an update that never ended shows as unfinished).
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddHistoryCommand(CLI::App& app);

}  // namespace vrdmon::cli
