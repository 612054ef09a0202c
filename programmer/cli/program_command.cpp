#include "programmer/cli/program_command.h"

#include <memory>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/packet_choice.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/cli/verify_command.h"
#include "programmer/cli/wait_scale.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {
namespace {

struct ProgramOptions {
    std::string packet;
    bool json = false;
    bool verify = false;
};

int RunProgram(const ProgramOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    CameraSession session;
    ProgrammerLogic logic(view);
    RecordedUpdates history;
    // The window lets the operator press "Program" after a partial load; here a packet
    // that did not load whole ends the run before anything is erased.
    if (!LoadChosenPacket(logic, options.packet, view)) {
        view.Result(false);
        return kExitFailure;
    }
    if (logic.PacketDefectForUpdate()) {
        // The update refuses it with its report and lamps; the camera is not even opened.
        logic.ProgramCamera();
        history.NoteProblems(view);
        view.Result(false);
        return kExitRefused;
    }
    if (!session.Connect(view)) return kExitFailure;
    logic.ProgramCamera();
    history.NoteProblems(view);
    const bool succeeded = logic.updateSucceeded.load() == 1;
    if (!succeeded || !options.verify) {
        view.Result(succeeded);
        return succeeded ? kExitSuccess : kExitFailure;
    }
    return VerifyAndReport(logic, view);
}

}  // namespace

void AddProgramCommand(CLI::App& app) {
    auto options = std::make_shared<ProgramOptions>();
    CLI::App* command = app.add_subcommand(
        "program", "Update the camera's firmware from the built-in update packet (or --packet FILE)");
    AddPacketOption(command, options->packet);
    command->add_flag("--verify", options->verify,
                      "After the update, read every written block back and compare it (as `verify` does)");
    command->add_flag("--json", options->json, "Write one JSON object per event (log line, progress, lamp, result)");
    command->callback([options] {
        if (const int code = RunProgram(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
