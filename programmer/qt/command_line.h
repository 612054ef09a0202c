#pragma once
// What vrdmon answers on the terminal without opening a window: --help and --version.
// Anything else on its command line is left to Qt (-platform, -style, ...).
#include <optional>

namespace vrdmon::qt {

// The exit code when the command line asked for help or the version (answered on
// standard output); nothing when the windows should start.
std::optional<int> AnswerCommandLine(int argc, char** argv);

}  // namespace vrdmon::qt
