#include "programmer/cli/hardware_version_commands.h"

#include <memory>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/cli/wait_scale.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {
namespace {

struct HardwareVersionOptions {
    uint32_t number = 0;
    uint32_t word = 0;
    bool json = false;
};

enum class Direction { kRead, kWrite };

int RunHardwareVersions(Direction direction, const HardwareVersionOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    view.NoteEmulatedCamera();
    CameraSession session;
    if (!session.Connect(view)) return kExitFailure;
    ProgrammerLogic logic(view);
    bool succeeded = false;
    if (direction == Direction::kRead) {
        succeeded = logic.ReadHardwareVersions();
    } else {
        logic.hwVersionNumber = options.number;
        logic.hwVersionWord = options.word;
        succeeded = logic.ProgramHardwareVersions();
    }
    view.Finish();
    if (view.Mode() != OutputMode::kJson && succeeded) {
        std::printf(direction == Direction::kRead ? "hardware version number %u, value %u\n"
                                                  : "next hardware version number %u (value %u)\n",
                    logic.hwVersionNumber, logic.hwVersionWord);
    }
    nlohmann::json details = {{"hwVersionNumber", logic.hwVersionNumber}, {"hwVersionWord", logic.hwVersionWord}};
    if (!succeeded) {
        details.update(FailureDetails(
            direction == Direction::kRead ? "read the hardware version record" : "write the hardware version record",
            logic.LastErrorWord()));
    }
    view.Result(succeeded, details);
    return succeeded ? kExitSuccess : kExitFailure;
}

void Register(CLI::App* command, Direction direction, const std::shared_ptr<HardwareVersionOptions>& options) {
    command->add_flag("--json", options->json, "Write one JSON object per event");
    AddWaitScaleOption(command);
    command->callback([direction, options] {
        if (const int code = RunHardwareVersions(direction, *options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace

void AddHardwareVersionCommands(CLI::App& app) {
    auto readOptions = std::make_shared<HardwareVersionOptions>();
    Register(app.add_subcommand("read-hw", "Read the camera's hardware version record (number and value)"),
             Direction::kRead, readOptions);

    auto writeOptions = std::make_shared<HardwareVersionOptions>();
    CLI::App* write = app.add_subcommand("write-hw", "Write a hardware version record into the camera");
    write->add_option("--number", writeOptions->number, "Hardware version number")->required()->option_text("N");
    write->add_option("--word", writeOptions->word, "Hardware version value (16 bits)")
        ->required()
        ->check(CLI::Range(0, 0xFFFF))
        ->option_text("W");
    Register(write, Direction::kWrite, writeOptions);
}

}  // namespace vrdmon::cli
