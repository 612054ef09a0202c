#include "programmer/cli/program_command.h"

#include <memory>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/packet_choice.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/cli/user_stop.h"
#include "programmer/cli/verify_command.h"
#include "programmer/cli/wait_scale.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/library_binding/emulated_camera.h"

namespace vrdmon::cli {
namespace {

struct ProgramOptions {
    std::string packet;
    bool json = false;
    bool verify = false;
};

// The JSON result's step and error word, as the update's end line has them.
nlohmann::json EndDetails(const RecordedUpdates& history) {
    if (!history.LastEnd() || history.LastEnd()->result == UpdateResult::kSucceeded) return nlohmann::json::object();
    return FailureDetails(history.LastEnd()->step, history.LastEnd()->errorWord);
}

int RunProgram(const ProgramOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    view.NoteEmulatedCamera();
    CameraSession session;
    ProgrammerLogic logic(view);
    RecordedUpdates history;
    UserStop stop(view, OnTerminal());
    stop.Watch(logic);
    // The window lets the operator press "Program" after a partial load; here a packet
    // that did not load whole ends the run before anything is erased.
    if (!LoadChosenPacket(logic, options.packet, view)) {
        view.Result(false, FailureDetails("load the update packet", 0));
        return kExitRefused;
    }
    // The build's stand-in packet goes to an emulated camera only. Without TZ3_USB_SIM only
    // the camera can say it is one (the emulated camera on a real USB stack), so it is
    // opened before the packet is judged.
    // A camera that cannot be opened leaves the packet refused, as for a real camera.
    const bool askCamera = logic.PacketIsStandIn() && !CamerasAreEmulated();
    const bool connected = askCamera && session.Connect(view, CameraSession::Failure::kSilent);
    if (logic.PacketDefectForUpdate()) {
        // The update refuses it with its report and lamps; the camera is not even opened.
        logic.ProgramCamera();
        history.NoteProblems(view);
        view.Result(false, EndDetails(history));
        return kExitRefused;
    }
    if (!connected && !session.Connect(view)) return kExitFailure;
    if (options.verify) history.HoldNextEnd();
    logic.ProgramCamera();
    const bool succeeded = logic.updateSucceeded.load() == 1;
    if (logic.Stopped() && !succeeded) {
        history.EndHeldUpdate(history.LastEnd().value_or(UpdateEnd{}));
        history.NoteProblems(view);
        nlohmann::json details = EndDetails(history);
        details["interrupted"] = true;
        view.Result(false, details);
        return stop.ExitStatus();
    }
    if (!succeeded || !options.verify) {
        history.EndHeldUpdate(history.LastEnd().value_or(UpdateEnd{}));
        history.NoteProblems(view);
        view.Result(succeeded, EndDetails(history));
        return succeeded ? kExitSuccess : kExitFailure;
    }
    const VerifyEnd verified = VerifyAndReport(logic, view);
    const bool verifyStopped = logic.Stopped();
    // The update's end line tells what the reading back found, with its lamps.
    UpdateEnd end = history.LastEnd().value_or(UpdateEnd{});
    end.verification = verified.outcome;
    end.slotState = logic.slotState;
    if (verified.exitCode != kExitSuccess) {
        end.result = UpdateResult::kFailed;
        end.step = verified.step;
        end.errorWord = verified.errorWord;
    }
    if (verifyStopped) end.result = UpdateResult::kInterrupted;
    history.EndHeldUpdate(end);
    history.NoteProblems(view);
    return verifyStopped ? stop.ExitStatus() : verified.exitCode;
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
    AddWaitScaleOption(command);
    command->callback([options] {
        if (const int code = RunProgram(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
