// vrdmon-cli: the programmer for terminals and scripts. Each subcommand lives in its
// own file and adds itself here with one call.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>
#include <string>

#include "platform/closed_output.h"
#include "programmer/access/device_access_reason.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/cli/error_text_command.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/hardware_version_commands.h"
#include "programmer/cli/history_command.h"
#include "programmer/cli/list_command.h"
#include "programmer/cli/packet_info_command.h"
#include "programmer/cli/program_command.h"
#include "programmer/cli/status_command.h"
#include "programmer/cli/verify_command.h"
#include "programmer/engine/version_text.h"

namespace {

// A run whose output did not reach its reader whole does not end with success.
int CheckedForLostOutput(int code) {
    const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!lost || code != vrdmon::cli::kExitSuccess) return code;
    std::fputs(
        "vrdmon-cli: the output could not be written whole; the command ran to its end (an update's outcome is in "
        "`vrdmon-cli history`)\n",
        stderr);
    return vrdmon::cli::kExitOutputLost;
}

int Run(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::ParseError& e) {
        // Help and version end here with 0; every mistake on the command line with 2.
        return app.exit(e) == vrdmon::cli::kExitSuccess ? vrdmon::cli::kExitSuccess : vrdmon::cli::kExitUsage;
    } catch (const std::bad_alloc&) {
        // The update prepares its images before the first erase and refuses when it
        // cannot; a shortage anywhere else ends the command as a failure, not an abort.
        std::fputs("vrdmon-cli: out of memory\n", stderr);
        return vrdmon::cli::kExitFailure;
    }
    if (app.get_subcommands().empty()) {
        std::fputs(app.help().c_str(), stderr);
        return vrdmon::cli::kExitUsage;
    }
    return vrdmon::cli::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (`vrdmon-cli program | head -1`) must not end the program
    // in the middle of a camera write: the writes to it fail instead, and the exit code
    // says that the output was lost.
    const platform::ScopedClosedOutputAsWriteError closedOutput;
    CLI::App app{"vrdmon-cli: camera firmware programmer"};
    // CLI11 adds the line end.
    std::string version = vrdmon::VersionText("vrdmon-cli");
    version.pop_back();
    app.set_version_flag("--version", version, "Print the program's version and exit");
    // The library says only that it could not open a camera; the device access layer
    // tells why.
    vrdmon::SetOpenFailureExplainer(vrdmon::DeviceAccessReason);
    // Not app.require_subcommand(): its message would not name a mistyped subcommand.
    app.require_subcommand(0, 1);

    vrdmon::cli::AddErrorTextCommand(app);
    vrdmon::cli::AddProgramCommand(app);
    vrdmon::cli::AddVerifyCommand(app);
    vrdmon::cli::AddStatusCommand(app);
    vrdmon::cli::AddHistoryCommand(app);
    vrdmon::cli::AddHardwareVersionCommands(app);
    vrdmon::cli::AddPacketInfoCommand(app);
    vrdmon::cli::AddListCommand(app);

    return CheckedForLostOutput(Run(app, argc, argv));
}
