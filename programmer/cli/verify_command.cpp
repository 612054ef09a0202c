#include "programmer/cli/verify_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/packet_choice.h"
#include "programmer/cli/wait_scale.h"

namespace vrdmon::cli {
namespace {

struct VerifyOptions {
    std::string packet;
    bool json = false;
};

const char* OutcomeName(VerifyOutcome outcome) {
    switch (outcome) {
        case VerifyOutcome::kMatches:
            return "matches";
        case VerifyOutcome::kDiffers:
            return "differs";
        case VerifyOutcome::kNotVerifiable:
            return "not_verifiable";
        case VerifyOutcome::kFailed:
            break;
    }
    return "failed";
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

int ExitCodeOf(const VerificationReport& report) {
    if (!report.refusal.empty() || report.devices.empty()) return kExitFailure;
    int code = kExitSuccess;
    for (const DeviceVerification& d : report.devices) {
        switch (d.outcome) {
            case VerifyOutcome::kMatches:
                break;
            case VerifyOutcome::kDiffers:
                return kExitDiffers;
            case VerifyOutcome::kNotVerifiable:
                if (code == kExitSuccess) code = kExitNotVerifiable;
                break;
            case VerifyOutcome::kFailed:
                code = kExitFailure;
                break;
        }
    }
    return code;
}

int RunVerify(const VerifyOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    CameraSession session;
    ProgrammerLogic logic(view);
    if (!LoadChosenPacket(logic, options.packet, view)) {
        view.Result(false);
        return kExitFailure;
    }
    if (!session.Connect(view)) return kExitFailure;
    return VerifyAndReport(logic, view);
}

}  // namespace

int VerifyAndReport(ProgrammerLogic& logic, TerminalView& view) {
    const VerificationReport report = logic.VerifyCamera();
    view.Finish();
    nlohmann::json devices = nlohmann::json::array();
    for (const DeviceVerification& d : report.devices) {
        nlohmann::json device = {{"event", "verify"},
                                 {"device", kDeviceNames[d.slot]},
                                 {"outcome", OutcomeName(d.outcome)},
                                 {"blocks_read", d.blocksRead},
                                 {"compared_bytes", d.comparedBytes}};
        if (d.outcome == VerifyOutcome::kDiffers) {
            device["first_difference"] = Hex(d.firstDifference, 5);
            device["differing_bytes"] = d.differingBytes;
        }
        if (d.errorWord != 0) device["error_word"] = Hex(d.errorWord, 8);
        view.Event(device);
        device.erase("event");
        devices.push_back(device);
    }
    const int code = ExitCodeOf(report);
    nlohmann::json details = {{"verified", code == kExitSuccess}, {"devices", devices}};
    if (!report.refusal.empty()) details["refusal"] = report.refusal;
    view.Result(code == kExitSuccess, details);
    return code;
}

void AddVerifyCommand(CLI::App& app) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* command = app.add_subcommand(
        "verify", "Read every block the update writes back from the camera and compare it with the packet's images");
    AddPacketOption(command, options->packet);
    command->add_flag("--json", options->json, "Write one JSON object per event (log line, progress, device, result)");
    command->callback([options] {
        if (const int code = RunVerify(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
