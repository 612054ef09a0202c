#include "programmer/cli/verify_command.h"

#include <cstdio>
#include <memory>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/packet_choice.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/cli/user_stop.h"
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

// The step of the first device that decided the exit code.
void DescribeFailure(const VerificationReport& report, int code, VerifyEnd& end) {
    if (!report.refusal.empty()) {
        end.step = "verify: " + report.refusal;
        end.errorWord = report.errorWord;
        return;
    }
    if (report.devices.empty()) {
        end.step = "verify: the packet programs no device";
        return;
    }
    const VerifyOutcome wanted = code == kExitDiffers         ? VerifyOutcome::kDiffers
                                 : code == kExitNotVerifiable ? VerifyOutcome::kNotVerifiable
                                                              : VerifyOutcome::kFailed;
    for (const DeviceVerification& d : report.devices) {
        if (d.outcome != wanted) continue;
        end.step = std::string("verify ") + kDeviceNames[d.slot] + ": " + OutcomeName(d.outcome);
        if (d.outcome == VerifyOutcome::kDiffers) end.step += " from address " + Hex(d.firstDifference, 5) + " on";
        end.errorWord = d.errorWord;
        return;
    }
}

const char* OutcomeOfCode(int code) {
    switch (code) {
        case kExitSuccess:
            return "matches";
        case kExitDiffers:
            return "differs";
        case kExitNotVerifiable:
            return "not_verifiable";
        default:
            return "failed";
    }
}

int RunVerify(const VerifyOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(ChooseOutputMode(options.json, stdout));
    view.NoteEmulatedCamera();
    CameraSession session;
    ProgrammerLogic logic(view);
    UserStop stop(view, OnTerminal());
    stop.Watch(logic);
    if (!LoadChosenPacket(logic, options.packet, view)) {
        view.Result(false, FailureDetails("load the update packet", 0));
        return kExitRefused;
    }
    if (!session.Connect(view)) return kExitFailure;
    const int code = VerifyAndReport(logic, view, nlohmann::json::object()).exitCode;
    return logic.Stopped() ? stop.ExitStatus() : code;
}

}  // namespace

VerifyEnd VerifyAndReport(ProgrammerLogic& logic, TerminalView& view, const nlohmann::json& extra) {
    // A packet that cannot be used is a refusal like the update's, whatever the camera holds.
    const bool packetUnusable = logic.PacketDefectForUpdate().has_value();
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
    VerifyEnd end;
    end.exitCode = packetUnusable && !report.refusal.empty() ? kExitRefused : ExitCodeOf(report);
    end.outcome = OutcomeOfCode(end.exitCode == kExitRefused ? kExitFailure : end.exitCode);
    if (end.exitCode != kExitSuccess) DescribeFailure(report, end.exitCode, end);
    nlohmann::json details = {{"verified", end.exitCode == kExitSuccess}, {"devices", devices}};
    if (!report.refusal.empty()) details["refusal"] = report.refusal;
    if (logic.Stopped()) details["interrupted"] = true;
    details.update(FailureDetails(end.step, end.errorWord));
    details.update(extra);
    view.Result(end.exitCode == kExitSuccess, details);
    return end;
}

void AddVerifyCommand(CLI::App& app) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* command = app.add_subcommand(
        "verify",
        "Read every block the update writes back from the camera and compare it with the packet's images. Writes "
        "nothing, but once it has opened a device for reading it restarts the camera at its end (REBOOT), which stops "
        "a program that is taking images from it");
    AddPacketOption(command, options->packet);
    command->add_flag("--json", options->json, "Write one JSON object per event (log line, progress, device, result)");
    AddWaitScaleOption(command);
    command->callback([options] {
        if (const int code = RunVerify(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
