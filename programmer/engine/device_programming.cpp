// The firmware update: erase the microcontroller, restart the camera, then program the
// FPGA, the microcontroller and the USB configuration memory, each in 256-byte blocks
// from the staging area, with a restart after each device.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "programmer/engine/image_preparation.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/library_binding/emulated_camera.h"
#include "programmer/library_binding/error_text.h"
#include "programmer/library_binding/telegrams.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"

namespace vrdmon {

static_assert(kDeviceOpenCodes.size() == kSlotCount, "one device-open telegram per slot");

namespace {

// Fixed waits of the update, in milliseconds.
constexpr uint32_t kSettleAfterOpenMs = 1000;      // before reopening after a device-open
constexpr uint32_t kOpenForUpdateUnconnectedMs = 4000;
constexpr uint32_t kRebootOpenTimeLimitMs = 2000;
constexpr uint32_t kAfterRebootMs = 1000;
constexpr uint32_t kBetweenStepsMs = 1000;
constexpr uint32_t kAfterFirstRebootMs = 5000;
constexpr uint32_t kBeforeSuccessFlagMs = 3500;

constexpr uint32_t kBlockSize = 256;

// ProgramCamera's line when a slot's programming failed, by slot.
constexpr const char* kSlotFailedLines[kSlotCount] = {"Programming Orvik failed!\n", "Programming Velpo failed!\n",
                                                      "Programming Muro failed!\n"};

}  // namespace

void ProgrammerLogic::ProgramCamera() {
    ClearText(messageLog);
    AnnounceEmulation();
    TextBoxPrint(messageLog, "Start programming ...\n");
    view_.EnableControl(control_id::kProgram, false);
    for (int s = 0; s < static_cast<int>(kSlotCount); ++s) SetSlotState(s, slot_state::kIdle);
    TakeControlValues();
    cameraType.reset();
    lastErrorWord_ = 0;
    currentStep_.clear();
    stopping_ = false;
    writing_ = false;

    const auto finish = [this] { view_.EnableControl(control_id::kProgram, true); };
    const auto end = [&](UpdateResult result, const std::string& step, uint32_t errorWord) {
        RecordUpdateEnd(result, step, errorWord);
        finish();
    };

    // A packet that cannot be used is refused before the camera is even asked anything.
    if (const auto defect = PacketDefectForUpdate()) {
        RecordUpdateStart();
        RefuseUpdate("the update packet cannot be used: " + defect->text, defect->slot);
        return end(UpdateResult::kRefused, "check the update packet: " + defect->text, 0);
    }
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        RecordUpdateStart();
        TextBoxPrint(messageLog, "For programming via Firewire connect only one camera!\n");
        return end(UpdateResult::kRefused, "count the cameras", kOperationRefused);
    }
    const bool ready = ReadyToUpdate();
    RecordUpdateStart();
    if (!ready) return end(UpdateResult::kRefused, "read the camera type", lastErrorWord_);
    // Reading the camera type opened the camera anew: a real camera put in the emulated
    // one's place since the packet was checked is refused the stand-in all the same.
    if (const auto defect = PacketDefectForUpdate()) {
        RefuseUpdate("the update packet cannot be used: " + defect->text, defect->slot);
        return end(UpdateResult::kRefused, "check the update packet: " + defect->text, 0);
    }
    currentStep_ = "before the first erase";
    if (CheckStop()) return end(UpdateResult::kInterrupted, currentStep_, 0);
    lastUpdateImages_.reset();
    if (cameraType) {
        // A copy of the staging area and of every image: the one large allocation of an
        // update, made before anything is written.
        try {
            PreparedUpdate prepared;
            prepared.serialNumber = cameraType->serialNumber;
            prepared.images = PreparedImages(prepared.serialNumber, prepared.ranges);
            lastUpdateImages_ = std::move(prepared);
        } catch (const std::bad_alloc&) {
            RefuseUpdate(kNoMemoryForImages, std::nullopt);
            return end(UpdateResult::kRefused, "prepare the images", 0);
        }
    }
    if (slotEnabled[kOrvikSlot]) {
        EraseMainController();
        if (operationResult != 0 && stopping_) {
            operationResult = 0;
            return end(UpdateResult::kInterrupted, currentStep_, 0);
        }
        if (operationResult != 0) {
            TextBoxPrint(messageLog, "Erasing Orvik failed!\n");
            const uint32_t word = operationResult == kOperationRefused ? kOperationRefused : lastErrorWord_;
            operationResult = 0;
            return end(UpdateResult::kFailed, currentStep_, word);
        }
        Wait(kBetweenStepsMs);
        if (stopping_) return end(UpdateResult::kInterrupted, currentStep_, 0);
    }
    RebootCamera();
    Wait(kAfterFirstRebootMs);
    if (stopping_) return end(UpdateResult::kInterrupted, currentStep_, 0);

    for (int slot : kUpdateOrder) {
        if (!slotEnabled[slot]) continue;
        ProgramSlot(slot);
        if (operationResult != 0 && stopping_) {
            operationResult = 0;
            return end(UpdateResult::kInterrupted, currentStep_, 0);
        }
        if (operationResult != 0) {
            TextBoxPrint(messageLog, "%s", kSlotFailedLines[slot]);
            const uint32_t word = operationResult == kOperationRefused ? kOperationRefused : lastErrorWord_;
            operationResult = 0;
            return end(UpdateResult::kFailed, currentStep_, word);
        }
        Wait(kBetweenStepsMs);
        if (stopping_) return end(UpdateResult::kInterrupted, currentStep_, 0);
    }

    RebootCamera();
    TextBoxPrint(messageLog, "\nProgramming Firmware successful.\n");
    ShowFieldsInControls();
    Wait(kBeforeSuccessFlagMs);
    updateSucceeded = 1;
    RecordUpdateEnd(UpdateResult::kSucceeded, "", 0);
    finish();
}

void ProgrammerLogic::RecordUpdateStart() {
    UpdateRecorder* recorder = CurrentUpdateRecorder();
    if (recorder == nullptr) return;
    UpdateStart start;
    start.packet = loadedPacketFile_ ? loadedPacketFile_->string() : std::string();
    start.closingSum = loadedPacketClosingSum_;
    start.entries = packetEntries;
    start.slotEnabled = slotEnabled;
    if (cameraType) start.cameraSerial = cameraType->serialNumber;
    start.emulated = CameraIsEmulated(connection_);
    start.standIn = loadedPacketStandIn_;
    recorder->UpdateStarted(start);
}

void ProgrammerLogic::RecordUpdateEnd(UpdateResult result, const std::string& step, uint32_t errorWord) {
    UpdateRecorder* recorder = CurrentUpdateRecorder();
    if (recorder == nullptr) return;
    UpdateEnd end;
    end.result = result;
    end.slotState = slotState;
    end.step = step;
    end.errorWord = errorWord;
    recorder->UpdateEnded(end);
}

bool ProgrammerLogic::ReadyToUpdate() {
    cameraType.reset();
    // Without a connected camera every telegram fails at once; the first step reports it.
    if (connection_.connected != 1) return true;
    const uint32_t e = ReadCameraType();
    if (e == 0) return true;
    lastErrorWord_ = e;
    char text[200];
    FormatErrorText(e, text, sizeof text - 1);
    TextBoxPrint(messageLog, "\nError reading the camera type: %s\n", text);
    NoteOpenFailureReason(e);
    // The USB configuration image carries the serial number: it is the device at stake.
    RefuseUpdate("the camera's serial number is not known", slotEnabled[kMuroSlot] ? std::optional<int>(kMuroSlot) : std::nullopt);
    return false;
}

uint32_t ProgrammerLogic::ReadCameraType() {
    uint32_t e = 0;
    if (connection_.cameraHandle == nullptr) e = connection_.OpenCamera(0, kReopenTimeLimitMs);
    CameraType answer;
    if (e == 0) e = connection_.SendGetCameraType(&answer.type, &answer.bootedVersion, &answer.serialNumber);
    connection_.CloseCamera();
    if (e == 0) cameraType = answer;
    return e;
}

void ProgrammerLogic::RefuseUpdate(const std::string& why, const std::optional<int>& slot) {
    TextBoxPrint(messageLog, "\nUpdate refused: %s.\nNothing was written to the camera.\n", why.c_str());
    // The lamp of the device at fault, or of every device the update would have touched.
    bool any = false;
    for (int s = 0; s < static_cast<int>(kSlotCount); ++s) {
        if (slot ? s == *slot : slotEnabled[s] != 0) {
            SetSlotState(s, slot_state::kFailed);
            any = true;
        }
    }
    if (!any) {
        for (int s = 0; s < static_cast<int>(kSlotCount); ++s) SetSlotState(s, slot_state::kFailed);
    }
}

uint32_t ProgrammerLogic::OpenForUpdate() {
    if (connection_.connected == 1) {
        Wait(kSettleAfterOpenMs);
        connection_.CloseCamera();
        return connection_.OpenCamera(0, kReopenTimeLimitMs);
    }
    Wait(kOpenForUpdateUnconnectedMs);
    return 0;
}

void ProgrammerLogic::EraseMainController() {
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        TextBoxPrint(messageLog, "\nFor programming via USB connect only one camera!");
        operationResult = kOperationRefused;
        return;
    }
    const auto steps = [this]() -> uint32_t {
        uint32_t e = 0;
        const std::string device = slotNames[kOrvikSlot] + ": ";
        if (connection_.connected == 1 && connection_.cameraHandle == nullptr) {
            currentStep_ = "erase " + device + "open the camera";
            if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
        }
        currentStep_ = "erase " + device + "open the device";
        if (CheckStop()) return kStoppedByUser;
        if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[kOrvikSlot])) != 0) return e;
        currentStep_ = "erase " + device + "reopen the camera";
        if ((e = OpenForUpdate()) != 0) return e;
        currentStep_ = "erase " + device + "erase";
        if (CheckStop()) return kStoppedByUser;
        writing_ = true;
        if ((e = connection_.SendEraseFlash()) != 0) return e;
        currentStep_ = "erase " + device + "close the device";
        e = connection_.SendCloseDevice();
        // The answer right after erasing the microcontroller, whose code area is empty
        // then: not a failure of the erase.
        return e == protocol::firmware::kCodeAreaChecksum ? 0 : e;
    };
    const uint32_t e = steps();
    connection_.CloseCamera();
    if (e == 0) {
        TextBoxPrint(messageLog, "\nErasing %s successful.\n", slotNames[kOrvikSlot].c_str());
        return;
    }
    if (e == kStoppedByUser) {
        SetSlotState(0, slot_state::kFailed);
        operationResult = kEraseFailed;
        return;
    }
    ReportProgrammingError(e, slotNames[kOrvikSlot].c_str());
    SetSlotState(0, slot_state::kFailed);
    operationResult = kEraseFailed;
}

void ProgrammerLogic::ProgramSlot(int slot) {
    operationResult = 0;
    currentStep_ = "program " + slotNames[slot];
    TakeControlValues();
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        TextBoxPrint(messageLog, "\nFor programming via USB connect only one camera!");
        operationResult = kOperationRefused;
        return;
    }
    int64_t first = 0;
    int64_t last = 0;
    int64_t count = 0;
    if (PrepareSlotImage(slot, first, last, count) == 0) {
        operationResult = kOperationRefused;
        return;
    }
    SetSlotState(slot, slot_state::kBusy);
    view_.SetProgressPosition(slot, 0);
    ShowFieldsInControls();

    const uint32_t e = ProgramSlotSteps(slot, first, last, count);
    if (e == kStoppedByUser) {
        // No telegram after the user's request, not even the restart.
        connection_.CloseCamera();
        SetSlotState(slot, slot_state::kFailed);
        operationResult = kEraseFailed | static_cast<uint32_t>(slot + 1);
        return;
    }
    RebootCamera();
    connection_.CloseCamera();
    if (e == 0) {
        SetSlotState(slot, slot_state::kDone);
        TextBoxPrint(messageLog, "Programming device %s successful.\n", slotNames[slot].c_str());
        operationResult = 0;
        return;
    }
    ReportProgrammingError(e, slotNames[slot].c_str());
    SetSlotState(slot, slot_state::kFailed);
    operationResult = kEraseFailed | static_cast<uint32_t>(slot + 1);
}

uint32_t ProgrammerLogic::ProgramSlotSteps(int slot, int64_t first, int64_t last, int64_t count) {
    uint32_t e = 0;
    const std::string device = "program " + slotNames[slot] + ": ";
    if (connection_.connected == 1 && connection_.cameraHandle == nullptr) {
        currentStep_ = device + "open the camera";
        if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
    }
    if (slot == kMuroSlot) {
        currentStep_ = device + "read the camera type";
        uint16_t type1 = 0;
        uint16_t type2 = 0;
        uint32_t serialNumber = 0;
        if ((e = connection_.SendGetCameraType(&type1, &type2, &serialNumber)) != 0) return e;
        WriteSerialDigits(serialNumber % 100000 + kSerialDigitsPrefix, staging_.Data() + kSerialDigitsOffset);
    }
    currentStep_ = device + "open the device";
    if (CheckStop()) return kStoppedByUser;
    if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[slot])) != 0) return e;
    currentStep_ = device + "reopen the camera";
    if ((e = OpenForUpdate()) != 0) return e;
    currentStep_ = device + "erase";
    if (CheckStop()) return kStoppedByUser;
    writing_ = true;
    if ((e = connection_.SendEraseFlash()) != 0) return e;
    if ((e = ProgramBlocks(slot, first, last, count)) != 0) return e;
    currentStep_ = device + "close the device";
    return connection_.SendCloseDevice();
}

uint32_t ProgrammerLogic::ProgramBlocks(int slot, int64_t first, int64_t last, int64_t count) {
    const uint8_t* staging = staging_.Data();
    for (int64_t a = first; a <= last; a += kBlockSize) {
        view_.SetProgressPosition(slot, static_cast<int>((a - first) * 100 / count));
        ShowFieldsInControls();
        const auto n = static_cast<uint32_t>(std::min<int64_t>(last - a + 1, kBlockSize));
        if (IsBlank(staging + a, n)) continue;
        char step[64];
        std::snprintf(step, sizeof step, "program %s: block at 0x%05X", slotNames[slot].c_str(), static_cast<uint32_t>(a));
        currentStep_ = step;
        if (CheckStop()) return kStoppedByUser;
        if (const uint32_t e = connection_.SendProgFlash(static_cast<uint32_t>(a), n, staging + a); e != 0) return e;
    }
    return 0;
}

int ProgrammerLogic::PrepareSlotImage(int slot, int64_t& first, int64_t& last, int64_t& count) {
    TakeControlValues();
    const PacketEntry& entry = packetEntries[slot];
    // A failed load may leave an entry header that never passed the checks beside an
    // image that an earlier load placed: never move or program outside the area.
    if (!slotFromPacket[slot] || !FitsStagingArea(entry)) return 0;
    const SlotImageRange range = PrepareImageInArea(slot, entry, staging_.Data());
    first = range.first;
    last = range.last;
    count = range.count;
    if (slot == kVelpoSlot && entry.length >= kVelpoWarningLength) {
        TextBoxPrint(messageLog, "\n!!!!!! Warning: Data longer than 196 kB !!!!!!\n");
    }
    return 1;
}

void ProgrammerLogic::RebootCamera() {
    TakeControlValues();
    if (connection_.connected == 1 && connection_.state == 0) connection_.OpenCamera(0, kRebootOpenTimeLimitMs);
    connection_.SendReboot();
    Wait(kAfterRebootMs);
    if (connection_.connected == 1 && connection_.state == 1) connection_.CloseCamera();
}

void ProgrammerLogic::ReportProgrammingError(uint32_t error, const char* deviceName) {
    lastErrorWord_ = error;
    char text[200];
    FormatErrorText(error, text, sizeof text - 1);
    TextBoxPrint(messageLog, "\nError programming device %s: %s\n", deviceName, text);
    NoteOpenFailureReason(error);
}

bool ProgrammerLogic::CheckStop() {
    if (stopping_ || !stopRequest_ || !stopRequest_(writing_)) return stopping_;
    stopping_ = true;
    TextBoxPrint(messageLog, "\nStopped at the user's request: %s.\n",
                 currentStep_.empty() ? "before the update began" : currentStep_.c_str());
    return true;
}

void ProgrammerLogic::NoteOpenFailureReason(uint32_t error) {
    const std::string why = OpenFailureReason(error, 0);
    if (!why.empty()) TextBoxPrint(messageLog, "The camera cannot be opened: %s\n", why.c_str());
}

}  // namespace vrdmon
