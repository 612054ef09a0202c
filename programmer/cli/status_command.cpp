#include "programmer/cli/status_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "programmer/cli/camera_session.h"
#include "programmer/cli/exit_codes.h"
#include "programmer/cli/packet_choice.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/cli/wait_scale.h"
#include "programmer/engine/device_slots.h"
#include "programmer/engine/stand_in_packet.h"
#include "programmer/library_binding/error_text.h"

namespace vrdmon::cli {
namespace {

struct StatusOptions {
    std::string packet;
    bool json = false;
};

// Erased flash reads as 0xFF: no record was ever written there.
bool Blank(const ImageVersionRecord& v) { return v.major == 0xFF && v.minor == 0xFF && v.variant == 0xFFFF; }

std::string VersionText(const ImageVersionRecord& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%02d (variant %d)", v.major, v.minor, v.variant);
    return text;
}

nlohmann::json RecordJson(const std::optional<ImageVersionRecord>& v) {
    if (!v) return nullptr;
    if (Blank(*v)) return "blank";
    char version[16];
    std::snprintf(version, sizeof version, "%d.%02d", v->major, v->minor);
    return {{"version", version}, {"variant", v->variant}, {"built", v->BuildTimeText()}};
}

// The booted version as GET_CAMERA_TYPE reports it: major in the high byte.
std::string BootedText(uint16_t booted) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", booted >> 8, booted & 0xFF);
    return text;
}

// What the camera reports for `slot`, if it can tell.
std::optional<ImageVersionRecord> CameraRecord(const CameraStatus& status, int slot) {
    if (slot == kOrvikSlot) return status.controllerVersion;
    if (slot == kVelpoSlot) return status.fpgaVersion;
    return std::nullopt;
}

const char* Comparison(const ImageVersionRecord& packet, const std::optional<ImageVersionRecord>& camera) {
    if (!camera) return "the camera does not tell";
    if (Blank(*camera)) return "would be programmed (blank now)";
    return *camera == packet ? "same as the packet" : "would change";
}

int RunStatus(const StatusOptions& options) {
    ScopedWaitScale waitScale;
    TerminalView view(options.json ? OutputMode::kJson : OutputMode::kPlain);
    view.NoteEmulatedCamera();
    CameraSession session;
    // The log lines of the packet load are not what status shows: the logic reports to
    // a view that shows nothing.
    ProgrammerView silent;
    ProgrammerLogic logic(silent);
    const bool packetLoaded = LoadChosenPacket(logic, options.packet, view);
    if (!session.Connect(view)) return kExitFailure;
    const CameraStatus status = logic.ReadCameraStatus();

    nlohmann::json event = {{"event", "status"}};
    if (status.serialNumber) {
        event["serial_number"] = *status.serialNumber;
        event["camera_type"] = *status.cameraType;
        event["booted_version"] =
            *status.bootedVersion == 0 ? nlohmann::json(nullptr) : nlohmann::json(BootedText(*status.bootedVersion));
        event["needs_update"] = *status.bootedVersion == 0;
    }
    event["controller_image"] = RecordJson(status.controllerVersion);
    if (status.hwVersionNumber) {
        event["hardware_version"] = {{"number", *status.hwVersionNumber}, {"value", *status.hwVersionWord}};
    }
    nlohmann::json devices = nlohmann::json::array();
    const auto defect = logic.PacketDefectForUpdate();
    // Beside a camera that was not read, the table would say only that it does not tell.
    const bool cameraRead = status.serialNumber.has_value();
    const std::string standIn = logic.PacketIsStandIn() ? kStandInVersionNote : "";
    if (packetLoaded && cameraRead) {
        for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
            if (!logic.slotEnabled[slot]) continue;
            const ImageVersionRecord& packet = logic.packetEntries[slot].version;
            const auto camera = CameraRecord(status, slot);
            devices.push_back({{"device", kDeviceNames[slot]},
                               {"packet", RecordJson(packet)},
                               {"packet_stand_in", logic.PacketIsStandIn()},
                               {"camera", RecordJson(camera)},
                               {"comparison", Comparison(packet, camera)}});
        }
    }
    event["devices"] = devices;
    if (defect) event["packet_problem"] = defect->text;
    const bool succeeded = status.errorWord == 0;
    nlohmann::json failure = nlohmann::json::object();
    std::string errorText;
    if (!succeeded) {
        failure = FailureDetails(status.failedStep, status.errorWord);
        // The programmer's own refusal carries no error word to put into words.
        errorText = status.errorWord == kOperationRefused ? "more than one camera is connected"
                                                          : failure.value("error", std::string());
        failure["error"] = errorText;
        event["failed_step"] = status.failedStep;
        event["error"] = errorText;
    }

    if (options.json) {
        view.Event(event);
    } else {
        if (status.serialNumber) {
            std::printf("Camera: serial number %u, type 0x%04X\n", *status.serialNumber, *status.cameraType);
            if (*status.bootedVersion == 0) {
                std::printf("Booted image: none - the camera's boot check failed; the camera needs an update\n");
            } else {
                std::printf("Booted image: version %s\n", BootedText(*status.bootedVersion).c_str());
            }
        }
        if (status.controllerVersion) {
            std::printf("Microcontroller image record: %s\n",
                        Blank(*status.controllerVersion)
                            ? "blank"
                            : (VersionText(*status.controllerVersion) + ", built " + status.controllerVersion->BuildTimeText()).c_str());
        }
        if (status.hwVersionNumber) {
            std::printf("Hardware version record: number %u, value %u\n", *status.hwVersionNumber, *status.hwVersionWord);
        }
        if (!devices.empty()) {
            std::printf("%-9s %-20s %-20s %s\n", "Device", "Packet", "Camera", "");
            for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
                if (!logic.slotEnabled[slot]) continue;
                const ImageVersionRecord& packet = logic.packetEntries[slot].version;
                const auto camera = CameraRecord(status, slot);
                const std::string cameraText = !camera ? "-" : Blank(*camera) ? "blank" : VersionText(*camera);
                std::printf("%-9s %-20s %-20s %s%s\n", kDeviceNames[slot], VersionText(packet).c_str(),
                            cameraText.c_str(), Comparison(packet, camera), standIn.c_str());
            }
        }
        if (defect) std::printf("The update packet cannot be used: %s\n", defect->text.c_str());
        if (!succeeded) std::printf("Reading failed (%s): %s\n", status.failedStep.c_str(), errorText.c_str());
    }
    // A packet that cannot be used leaves the question "what would change" unanswered:
    // not a success, though the camera was read.
    if (defect && succeeded) failure = FailureDetails("check the update packet: " + defect->text, 0);
    view.Result(succeeded && !defect, failure);
    if (!succeeded) return kExitFailure;
    return defect ? kExitRefused : kExitSuccess;
}

}  // namespace

void AddStatusCommand(CLI::App& app) {
    auto options = std::make_shared<StatusOptions>();
    CLI::App* command = app.add_subcommand(
        "status",
        "Show what the camera has: serial number, booted image, version records, and the packet beside it. Writes "
        "nothing, but once it has opened a device for reading it restarts the camera at its end (REBOOT), which "
        "stops a program that is taking images from it");
    AddPacketOption(command, options->packet);
    command->add_flag("--json", options->json, "Write the status as one JSON object (then the result)");
    AddWaitScaleOption(command);
    command->callback([options] {
        if (const int code = RunStatus(*options); code != kExitSuccess) ExitWith(code);
    });
}

}  // namespace vrdmon::cli
