// The hardware version record in the microcontroller's fixed area: read it into the
// window's fields, or write the fields into a camera and count the number on.
#include "programmer/engine/programmer_logic.h"
#include "programmer/library_binding/telegrams.h"
#include "protocol/telegram.h"

namespace vrdmon {
namespace {

constexpr uint32_t kAfterCloseMs = 5000;
constexpr std::size_t kNumberOffset = kHardwareVersionNumberOffset;
constexpr std::size_t kWordOffset = kHardwareVersionWordOffset;

}  // namespace

// The steps both commands take around their own telegrams: open the camera (always, or
// only when it is not open), open the microcontroller for update, `transfer`, close the
// device, and close the camera and give it time to settle.
uint32_t ProgrammerLogic::FixedAreaSteps(bool openCamera, const std::function<uint32_t()>& transfer) {
    uint32_t e = 0;
    if (openCamera) {
        if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
    }
    if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[kOrvikSlot])) != 0) return e;
    if ((e = OpenForUpdate()) != 0) return e;
    if ((e = transfer()) != 0) return e;
    if ((e = connection_.SendCloseDevice()) != 0) return e;
    if (connection_.connected == 1) {
        connection_.CloseCamera();
        Wait(kAfterCloseMs);
    }
    return 0;
}

void ProgrammerLogic::FixedAreaFailed(uint32_t error, bool showFields) {
    connection_.SendCloseDevice();
    ReportProgrammingError(error, kDeviceNames[kOrvikSlot]);
    if (showFields) ShowFieldsInControls();
    if (connection_.connected == 1) connection_.CloseCamera();
}

bool ProgrammerLogic::ReadHardwareVersions() {
    TakeControlValues();
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        TextBoxPrint(messageLog, "For reading via Firewire connect only one camera!");
        return false;
    }
    uint8_t record[kHardwareVersionRecordSize] = {};
    const uint32_t e = FixedAreaSteps(connection_.connected == 1, [&] {
        return connection_.SendReadFlash(kHardwareVersionAddress, kHardwareVersionRecordSize, record);
    });
    if (e != 0) {
        FixedAreaFailed(e, true);
        return false;
    }
    hwVersionNumber = protocol::ReadU32(record + kNumberOffset);
    hwVersionWord = protocol::ReadU16(record + kWordOffset);
    ShowFieldsInControls();
    TextBoxPrint(messageLog, "Reading hardware versions successful.\n");
    return true;
}

bool ProgrammerLogic::ProgramHardwareVersions() {
    TakeControlValues();
    if (connection_.connected == 0) {
        TextBoxPrint(messageLog, "Please connect camera to USB interface!");
        return false;
    }
    if (connection_.CountCameras() > 1) {
        TextBoxPrint(messageLog, "For programming via USB connect only one camera!");
        return false;
    }
    // Bytes 12 to 17 are not ours to fill; they go as zero.
    uint8_t record[kHardwareVersionRecordSize] = {};
    protocol::WriteU32(record, kHardwareVersionMarker);
    protocol::WriteU32(record + kNumberOffset, hwVersionNumber);
    protocol::WriteU16(record + kWordOffset, static_cast<uint16_t>(hwVersionWord));

    const uint32_t e = FixedAreaSteps(connection_.cameraHandle == nullptr, [&] {
        const uint32_t cleared = connection_.SendClearFixed();
        return cleared != 0 ? cleared
                            : connection_.SendProgFixed(kHardwareVersionAddress, kHardwareVersionRecordSize, record);
    });
    if (e != 0) {
        FixedAreaFailed(e, false);
        return false;
    }
    TextBoxPrint(messageLog, "Programming hardware versions successful.\n");
    ++hwVersionNumber;
    ShowFieldsInControls();
    return true;
}

}  // namespace vrdmon
