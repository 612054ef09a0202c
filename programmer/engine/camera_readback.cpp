// Reading the camera back: what it reports about itself (status), and whether each
// device holds what an update writes (verification). Both only read: every device is
// opened for update as the update opens it, read with READFLASH and closed again, and
// once a device has been opened the camera is restarted at the end so that it runs its
// firmware again (which ends any image stream another program had from it).
#include <algorithm>
#include <cstring>
#include <new>

#include "programmer/engine/image_preparation.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/library_binding/error_text.h"
#include "programmer/library_binding/telegrams.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"

namespace vrdmon {
namespace {

constexpr uint32_t kBlockSize = 256;
// An error response of the camera (its own firmware's word) as opposed to a failure of
// the exchange (time-out, damaged answer, a camera gone from the bus).
bool CameraRefused(uint32_t error) {
    return (error & protocol::kErrorFlag) != 0 && (error & protocol::kLayerMask) == protocol::kLayerFirmware &&
           (error & protocol::kCommonFlag) == 0;
}

std::string ErrorText(uint32_t error) {
    char text[200];
    FormatErrorText(error, text, sizeof text - 1);
    return text;
}

}  // namespace

bool VerificationReport::AllMatch() const {
    return refusal.empty() && !devices.empty() &&
           std::all_of(devices.begin(), devices.end(),
                       [](const DeviceVerification& d) { return d.outcome == VerifyOutcome::kMatches; });
}

uint32_t ProgrammerLogic::OpenDeviceForReading(int slot) {
    uint32_t e = 0;
    if (connection_.connected == 1 && connection_.cameraHandle == nullptr) {
        if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
    }
    if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[slot])) != 0) return e;
    // The camera has left its firmware for the device's update mode: only a restart
    // brings it back.
    deviceOpenedForReading_ = true;
    return OpenForUpdate();
}

void ProgrammerLogic::RestartIfADeviceWasOpened() {
    if (deviceOpenedForReading_) RebootCamera();
    deviceOpenedForReading_ = false;
}

uint32_t ProgrammerLogic::CloseDeviceAfterReading(int slot) {
    uint32_t e = connection_.SendCloseDevice();
    // The controller reports a code area whose sum is wrong as it closes; the reading
    // itself says what the area holds.
    if (slot == kOrvikSlot && e == protocol::firmware::kCodeAreaChecksum) e = 0;
    connection_.CloseCamera();
    return e;
}

std::array<std::vector<uint8_t>, kSlotCount> ProgrammerLogic::PreparedImages(
    uint32_t serialNumber, std::array<SlotImageRange, kSlotCount>& ranges) const {
    // A copy of the staging area: the preparation moves images inside it.
    std::vector<uint8_t> area(staging_.Data(), staging_.Data() + ImageStagingArea::Size());
    std::array<std::vector<uint8_t>, kSlotCount> images;
    for (int slot : kUpdateOrder) {
        const PacketEntry& entry = packetEntries[slot];
        if (!slotEnabled[slot] || !slotFromPacket[slot] || !FitsStagingArea(entry)) continue;
        const SlotImageRange range = PrepareImageInArea(slot, entry, area.data());
        if (slot == kMuroSlot) WriteSerialDigits(serialNumber % 100000 + kSerialDigitsPrefix, area.data() + kSerialDigitsOffset);
        ranges[slot] = range;
        images[slot].assign(area.begin() + range.first, area.begin() + range.last + 1);
    }
    return images;
}

DeviceVerification ProgrammerLogic::VerifyDevice(int slot, const std::vector<uint8_t>& image,
                                                 const SlotImageRange& range) {
    DeviceVerification result;
    result.slot = slot;
    SetSlotState(slot, slot_state::kBusy);
    view_.SetProgressPosition(slot, 0);
    uint32_t e = OpenDeviceForReading(slot);
    bool firstDifferenceSeen = false;
    uint8_t block[kBlockSize];
    for (int64_t a = range.first; e == 0 && a <= range.last; a += kBlockSize) {
        if (CheckStop()) {
            e = kStoppedByUser;
            break;
        }
        view_.SetProgressPosition(slot, static_cast<int>((a - range.first) * 100 / range.count));
        const auto n = static_cast<uint32_t>(std::min<int64_t>(range.last - a + 1, kBlockSize));
        const uint8_t* expected = image.data() + (a - range.first);
        // Blocks the update leaves erased cost no telegram there, and none here.
        if (IsBlank(expected, n)) continue;
        if ((e = connection_.SendReadFlash(static_cast<uint32_t>(a), n, block)) != 0) break;
        ++result.blocksRead;
        result.comparedBytes += n;
        for (uint32_t i = 0; i < n; ++i) {
            if (block[i] == expected[i]) continue;
            if (!firstDifferenceSeen) result.firstDifference = static_cast<uint32_t>(a) + i;
            firstDifferenceSeen = true;
            ++result.differingBytes;
        }
    }
    const uint32_t closed = CloseDeviceAfterReading(slot);
    if (e == 0) e = closed;
    result.errorWord = e;
    if (e != 0) {
        result.outcome = CameraRefused(e) ? VerifyOutcome::kNotVerifiable : VerifyOutcome::kFailed;
    } else {
        result.outcome = result.differingBytes == 0 ? VerifyOutcome::kMatches : VerifyOutcome::kDiffers;
    }
    const char* name = slotNames[slot].c_str();
    switch (result.outcome) {
        case VerifyOutcome::kMatches:
            TextBoxPrint(messageLog, "Verifying device %s: matches (%u bytes).\n", name, result.comparedBytes);
            SetSlotState(slot, slot_state::kDone);
            break;
        case VerifyOutcome::kDiffers:
            TextBoxPrint(messageLog, "Verifying device %s: differs from address 0x%05X on, %u of %u bytes differ.\n",
                         name, result.firstDifference, result.differingBytes, result.comparedBytes);
            SetSlotState(slot, slot_state::kFailed);
            break;
        case VerifyOutcome::kNotVerifiable:
            TextBoxPrint(messageLog, "Verifying device %s: not verifiable, the camera does not read it back: %s\n",
                         name, ErrorText(e).c_str());
            SetSlotState(slot, slot_state::kIdle);
            break;
        case VerifyOutcome::kFailed:
            TextBoxPrint(messageLog, "Verifying device %s failed: %s\n", name,
                         e == kStoppedByUser ? "stopped at the user's request" : ErrorText(e).c_str());
            SetSlotState(slot, slot_state::kFailed);
            break;
    }
    return result;
}

VerificationReport ProgrammerLogic::VerifyCamera() {
    VerificationReport report;
    TextBoxPrint(messageLog, "\nVerifying the camera against the update packet ...\n");
    const auto refuse = [&](const std::string& why, uint32_t error) {
        report.refusal = why;
        report.errorWord = error;
        TextBoxPrint(messageLog, "Verification not possible: %s.\n", why.c_str());
        return report;
    };
    if (const auto defect = PacketDefectForUpdate()) return refuse("the update packet cannot be used: " + defect->text, 0);
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        return refuse("more than one camera is connected", kOperationRefused);
    }
    if (const uint32_t e = ReadCameraType(); e != 0) {
        const std::string why = OpenFailureReason(e, 0);
        return refuse("the camera type cannot be read: " + ErrorText(e) + (why.empty() ? "" : " (" + why + ")"), e);
    }
    std::array<SlotImageRange, kSlotCount> ranges{};
    std::array<std::vector<uint8_t>, kSlotCount> images;
    try {
        if (lastUpdateImages_ && lastUpdateImages_->serialNumber == cameraType->serialNumber) {
            images = lastUpdateImages_->images;
            ranges = lastUpdateImages_->ranges;
        } else {
            images = PreparedImages(cameraType->serialNumber, ranges);
        }
    } catch (const std::bad_alloc&) {
        return refuse(kNoMemoryForImages, 0);
    }
    deviceOpenedForReading_ = false;
    stopping_ = false;
    for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
        if (images[slot].empty() || stopping_) continue;
        report.devices.push_back(VerifyDevice(slot, images[slot], ranges[slot]));
    }
    RestartIfADeviceWasOpened();
    TextBoxPrint(messageLog, report.AllMatch() ? "Verification successful: every device matches.\n"
                                               : "Verification FAILED.\n");
    return report;
}

CameraStatus ProgrammerLogic::ReadCameraStatus() {
    CameraStatus status;
    const auto failed = [&](const char* step, uint32_t error) {
        status.failedStep = step;
        status.errorWord = error;
        connection_.CloseCamera();
        return status;
    };
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        return failed("count the cameras", kOperationRefused);
    }
    deviceOpenedForReading_ = false;
    if (const uint32_t e = ReadCameraType(); e != 0) return failed("camera type", e);
    status.cameraType = cameraType->type;
    status.bootedVersion = cameraType->bootedVersion;
    status.serialNumber = cameraType->serialNumber;

    uint8_t record[kHardwareVersionRecordSize] = {};
    uint32_t e = OpenDeviceForReading(0);
    if (e == 0) e = connection_.SendReadFlash(kOrvikRecordAddress, kImageVersionRecordSize, record);
    if (e == 0) status.controllerVersion = ImageVersionRecord::Parse(record);
    if (e == 0) e = connection_.SendReadFlash(kHardwareVersionAddress, kHardwareVersionRecordSize, record);
    if (e == 0) {
        status.hwVersionNumber = protocol::ReadU32(record + kHardwareVersionNumberOffset);
        status.hwVersionWord = protocol::ReadU16(record + kHardwareVersionWordOffset);
    }
    const uint32_t closedController = CloseDeviceAfterReading(0);
    if (e == 0) e = closedController;
    if (e != 0) {
        RestartIfADeviceWasOpened();
        return failed("read the microcontroller", e);
    }

    e = OpenDeviceForReading(1);
    if (e == 0) e = connection_.SendReadFlash(0, kImageVersionRecordSize, record);
    if (e == 0) status.fpgaVersion = ImageVersionRecord::Parse(record);
    // A camera that does not read its FPGA memory back cannot tell the FPGA's version.
    if (CameraRefused(e)) e = 0;
    const uint32_t closedFpga = CloseDeviceAfterReading(1);
    if (e == 0) e = closedFpga;
    RestartIfADeviceWasOpened();
    if (e != 0) return failed("read the FPGA", e);
    return status;
}

}  // namespace vrdmon
