// The hardware version record in the microcontroller's fixed area: read it into the
// window's fields, or write the fields into a camera and count the number on.
#include "programmer/engine/programmer_logic.h"
#include "programmer/link/telegrams.h"
#include "protocol/telegram.h"

namespace vrdmon {
namespace {

constexpr uint32_t kAfterCloseMs = 5000;
constexpr uint32_t kReopenTimeLimitMs = 20000;
constexpr std::size_t kNumberOffset = 6;
constexpr std::size_t kWordOffset = 10;

}  // namespace

bool ProgrammerLogic::ReadHardwareVersions() {
    TakeControlValues();
    if (connection_.connected == 1 && connection_.CountCameras() > 1) {
        TextBoxPrint(messageLog, "For reading via Firewire connect only one camera!");
        return false;
    }
    uint8_t record[kHardwareVersionRecordSize] = {};
    const auto steps = [&]() -> uint32_t {
        uint32_t e = 0;
        if (connection_.connected == 1) {
            if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
        }
        if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[0])) != 0) return e;
        if ((e = OpenForUpdate()) != 0) return e;
        if ((e = connection_.SendReadFlash(kHardwareVersionAddress, kHardwareVersionRecordSize, record)) != 0) return e;
        if ((e = connection_.SendCloseDevice()) != 0) return e;
        if (connection_.connected == 1) {
            connection_.CloseCamera();
            Wait(kAfterCloseMs);
        }
        return 0;
    };
    if (const uint32_t e = steps(); e != 0) {
        connection_.SendCloseDevice();
        ReportProgrammingError(e, kDeviceNames[0]);
        ShowFieldsInControls();
        if (connection_.connected == 1) connection_.CloseCamera();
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

    const auto steps = [&]() -> uint32_t {
        uint32_t e = 0;
        if (connection_.cameraHandle == nullptr) {
            if ((e = connection_.OpenCamera(0, kReopenTimeLimitMs)) != 0) return e;
        }
        if ((e = connection_.SendOpenDevice(kDeviceOpenCodes[0])) != 0) return e;
        if ((e = OpenForUpdate()) != 0) return e;
        if ((e = connection_.SendClearFixed()) != 0) return e;
        if ((e = connection_.SendProgFixed(kHardwareVersionAddress, kHardwareVersionRecordSize, record)) != 0) return e;
        if ((e = connection_.SendCloseDevice()) != 0) return e;
        if (connection_.connected == 1) {
            connection_.CloseCamera();
            Wait(kAfterCloseMs);
        }
        return 0;
    };
    if (const uint32_t e = steps(); e != 0) {
        connection_.SendCloseDevice();
        ReportProgrammingError(e, kDeviceNames[0]);
        if (connection_.connected == 1) connection_.CloseCamera();
        return false;
    }
    TextBoxPrint(messageLog, "Programming hardware versions successful.\n");
    ++hwVersionNumber;
    ShowFieldsInControls();
    return true;
}

}  // namespace vrdmon
