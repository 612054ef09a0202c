#pragma once
// Exit codes of vrdmon-cli, and the way a subcommand ends the program with one.
#include <CLI/CLI.hpp>

namespace vrdmon::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation ran and failed
inline constexpr int kExitUsage = 2;    // the command line was wrong; nothing ran
inline constexpr int kExitRefused = 3;  // the update packet cannot be used; nothing was sent to the camera
inline constexpr int kExitDiffers = 4;  // verification: a device does not hold what the update writes
inline constexpr int kExitNotVerifiable = 5;  // verification: a device cannot be read back (none differs)
// The command ran to its end and would have succeeded, but its output could not be
// written whole (its reader went away, the disk is full): a script must not take the
// run for one whose output it read. An update's outcome is in the update history.
inline constexpr int kExitOutputLost = 6;

// Ends the program from inside a subcommand's callback with `code`; the subcommand
// has written its own message to stderr already.
[[noreturn]] inline void ExitWith(int code) { throw CLI::RuntimeError(code); }

}  // namespace vrdmon::cli
