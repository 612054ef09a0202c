#include "programmer/engine/programmer_logic.h"

#include <algorithm>

#include "platform/clock.h"
#include "programmer/engine/stand_in_packet.h"
#include "programmer/engine/text_encoding.h"
#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/packet_inspection.h"
#include "programmer/library_binding/emulated_camera.h"
#include "protocol/telegram.h"

namespace vrdmon {
namespace {

bool g_announceEmulation = false;

}  // namespace

void AnnounceEmulatedCameras(bool on) { g_announceEmulation = on; }

void ProgrammerLogic::AnnounceEmulation() {
    if (!g_announceEmulation) return;
    if (CamerasAreEmulated()) {
        TextBoxPrint(messageLog, "%s", kEmulatedCameraLine);
    } else if (CameraIsEmulatedOverUsb(connection_)) {
        TextBoxPrint(messageLog, "%s", kEmulatedOverUsbLine);
    }
}

ProgrammerLogic::ProgrammerLogic(ProgrammerView& view, CameraConnection& connection, ImageStagingArea& staging,
                                 std::optional<std::span<const uint8_t>> embeddedPacket)
    : view_(view),
      connection_(connection),
      staging_(staging),
      embeddedPacket_(embeddedPacket.value_or(EmbeddedUpdatePacket())) {
    std::copy(kDeviceNames.begin(), kDeviceNames.end(), slotNames.begin());
    messageLog.SetListener([this](const CTextBox& box, std::string_view written) {
        view_.LogChanged(box);
        if (!written.empty()) view_.TextWritten(Windows1252ToUtf8(written));
        view_.KeepPainting();
    });
}

void ProgrammerLogic::OnInitDialog() {
    ShowFieldsInControls();
    AnnounceEmulation();
    for (int id : {control_id::kSlotLabel0, control_id::kSlotLabel0 + 1, control_id::kSlotProgress0,
                   control_id::kSlotProgress0 + 1}) {
        view_.EnableControl(id, false);
        view_.ShowControl(id, false);
    }
    // The built-in packet must pass the same check as the update makes; when it does
    // not, the operator sees why and keeps "Load" for a packet file.
    if (LoadUpdatePacket() == 0 && loadedPacketDefect_) {
        TextBoxPrint(messageLog, "\nThe built-in update packet cannot be used: %s.\n", loadedPacketDefect_->text.c_str());
    } else if (!loadedPacketDefect_) {
        TextBoxPrint(messageLog, "\nPress Program button to update camera.");
        for (int id : {control_id::kPacketNameLabel, control_id::kPacketName, control_id::kLoad}) {
            view_.EnableControl(id, false);
            view_.ShowControl(id, false);
        }
    }
}

void ProgrammerLogic::Load(const std::filesystem::path& path) {
    packetName = path.string();
    LoadUpdatePacket(path);
    ShowFieldsInControls();
}

bool ProgrammerLogic::OnCommand(int id) {
    switch (id) {
        case control_id::kProgram:
            ProgramCamera();
            return true;
        case control_id::kOpenCloseDevice:
            connection_.SendOpenDevice(protocol::code::OPENZOLTA);
            connection_.SendCloseDevice();
            return true;
        case control_id::kProgramHardwareVersions:
            ProgramHardwareVersions();
            return true;
        case control_id::kReadHardwareVersions:
            ReadHardwareVersions();
            return true;
        default:
            return false;
    }
}

uint32_t ProgrammerLogic::LoadUpdatePacket(const std::optional<std::filesystem::path>& path) {
    const EntryAccepted accepted = [this](std::size_t, const PacketEntry& entry) {
        SelectPacketDevice(entry.deviceType);
    };
    const PacketLoadResult result = path ? LoadPacketFile(*path, staging_, packetEntries, accepted)
                                         : LoadPacketBytes(embeddedPacket_, staging_, packetEntries, accepted);
    const auto inspect = [this](std::span<const uint8_t> bytes) {
        const PacketInspection inspection = InspectPacket(bytes);
        loadedPacketStandIn_ = inspection.StandIn();
        if (inspection.closingRecord) loadedPacketClosingSum_ = inspection.closingRecord->header.length;
    };
    loadedPacketFile_ = path;
    loadedPacketStandIn_ = false;
    loadedPacketClosingSum_.reset();
    lastUpdateImages_.reset();
    if (path) {
        const PacketFileBytes file = ReadPacketFileForCheck(*path);
        loadedPacketDefect_ = file.error ? PacketDefect{"it cannot be read (" + *file.error + ")", std::nullopt}
                                         : CheckPacketBytes(file.bytes);
        inspect(file.bytes);
    } else {
        loadedPacketDefect_ = CheckPacketBytes(embeddedPacket_);
        inspect(embeddedPacket_);
    }
    if (result.code != 0 && !loadedPacketDefect_) {
        loadedPacketDefect_ = PacketDefect{"it did not load completely", std::nullopt};
    }
    // Once an entry has been taken the operator has seen its line; a later failure
    // stays silent.
    if (result.code != 0 && result.acceptedEntries == 0) {
        view_.MessageBox("Backup File corrupted.", "Error:", MessageBoxIcon::kWarning);
    }
    return result.code;
}

std::optional<PacketDefect> ProgrammerLogic::PacketDefectForUpdate() const {
    if (loadedPacketDefect_) return loadedPacketDefect_;
    if (loadedPacketStandIn_ && !CameraIsEmulated(connection_)) return PacketDefect{kStandInRefusal, std::nullopt};
    return CheckSlotImages(slotEnabled, packetEntries);
}

void ProgrammerLogic::SelectPacketDevice(uint32_t deviceType) {
    switch (deviceType) {
        case device_type::kOrvik: {
            const ImageVersionRecord& v = packetEntries[kOrvikSlot].version;
            TextBoxPrint(messageLog, "Orvik (M16C \xB5" "P) - Version: %d.%02d (Var.: %d) selected.\n", v.major,
                         v.minor, v.variant);
            ShowSlotRow(kOrvikSlot);
            break;
        }
        case device_type::kVelpo: {
            const ImageVersionRecord& v = packetEntries[kVelpoSlot].version;
            TextBoxPrint(messageLog, "Velpo (Spartan-3) - Version: %d.%02d (Var.: %d) selected.\n", v.major,
                         v.minor, v.variant);
            ShowSlotRow(kVelpoSlot);
            break;
        }
        case device_type::kMuro:
            slotEnabled[kMuroSlot] = 1;
            slotFromPacket[kMuroSlot] = 1;
            break;
        default:
            break;
    }
}

void ProgrammerLogic::ShowSlotRow(int slot) {
    slotFromPacket[slot] = 1;
    slotEnabled[slot] = 1;
    view_.ShowControl(control_id::kPleaseLoad, false);
    for (int id : {control_id::kSlotLabel0 + slot, control_id::kSlotProgress0 + slot}) {
        view_.EnableControl(id, true);
        view_.ShowControl(id, true);
    }
}

void ProgrammerLogic::Wait(uint32_t milliseconds) {
    constexpr uint32_t kSlice = 100;
    while (milliseconds > 0 && !CheckStop()) {
        const uint32_t step = std::min(milliseconds, kSlice);
        platform::Sleep(step);
        milliseconds -= step;
        view_.KeepPainting();
    }
}

void ProgrammerLogic::ShowFieldsInControls() {
    DialogData data{packetName, slotNames};
    view_.ExchangeData(data, DataDirection::kFieldsToControls);
}

void ProgrammerLogic::TakeControlValues() {
    DialogData data{packetName, slotNames};
    view_.ExchangeData(data, DataDirection::kControlsToFields);
    packetName = std::move(data.packetName);
    slotNames = std::move(data.slotNames);
}

void ProgrammerLogic::SetSlotState(int slot, uint32_t value) {
    slotState[slot] = value;
    view_.SlotStateChanged(slot, value);
}

namespace {

UpdateRecorder* g_updateRecorder = nullptr;

}  // namespace

UpdateRecorder* CurrentUpdateRecorder() { return g_updateRecorder; }

ScopedUpdateRecorder::ScopedUpdateRecorder(UpdateRecorder& recorder) : previous_(g_updateRecorder) {
    g_updateRecorder = &recorder;
}

ScopedUpdateRecorder::~ScopedUpdateRecorder() { g_updateRecorder = previous_; }

}  // namespace vrdmon
