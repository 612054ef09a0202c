#include "programmer/cli/program_command.h"

#include <memory>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/cli/wait_scale.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {
namespace {

struct ProgramOptions {
    std::string packet;
    bool json = false;
};

int RunProgram(const ProgramOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    CameraSession session;
    ProgrammerLogic logic(view);
    // The window lets the operator press "Program" after a partial load; here a packet
    // that did not load whole ends the run before anything is erased.
    uint32_t loaded = 0;
    if (options.packet.empty()) {
        loaded = logic.LoadUpdatePacket();
    } else {
        logic.packetName = options.packet;
        loaded = logic.LoadUpdatePacket(options.packet);
    }
    if (loaded != 0) {
        view.Note("the update packet did not load; nothing was programmed");
        view.Result(false);
        return kExitFailure;
    }
    if (logic.PacketDefectForUpdate()) {
        // The update refuses it with its report and lamps; the camera is not even opened.
        logic.ProgramCamera();
        view.Result(false);
        return kExitRefused;
    }
    if (!session.Connect(view)) return kExitFailure;
    logic.ProgramCamera();
    const bool succeeded = logic.updateSucceeded.load() == 1;
    view.Result(succeeded);
    return succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace

void AddProgramCommand(CLI::App& app) {
    auto options = std::make_shared<ProgramOptions>();
    CLI::App* command = app.add_subcommand(
        "program", "Update the camera's firmware from the built-in update packet (or --packet FILE)");
    command->add_option("--packet", options->packet, "Load this packet file instead of the built-in packet")
        ->check(CLI::ExistingFile)
        ->option_text("FILE");
    command->add_flag("--json", options->json, "Write one JSON object per event (log line, progress, lamp, result)");
    command->callback([options] {
        if (const int code = RunProgram(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
