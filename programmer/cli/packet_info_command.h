#pragma once
// `vrdmon-cli packet-info [FILE] [--json]`: the structure of an update packet (the
// built-in one without FILE): entries, versions, offsets, lengths, and whether the
// closing record's sum matches the data.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddPacketInfoCommand(CLI::App& app);

}  // namespace vrdmon::cli
