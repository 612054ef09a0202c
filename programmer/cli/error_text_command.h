#pragma once
// `vrdmon-cli error-text WORD...`: the operator's line for each error word, as a
// service technician reads words from logs.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

void AddErrorTextCommand(CLI::App& app);

}  // namespace vrdmon::cli
