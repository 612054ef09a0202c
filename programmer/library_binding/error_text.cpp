#include "programmer/library_binding/error_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "protocol/error_words.h"

namespace vrdmon {
namespace {

// The text tables are written as the codes that have a text; every other code below a
// table's size has the empty text.
struct TextEntry {
    uint16_t code;
    std::string_view text;
};

template <std::size_t Size, std::size_t N>
consteval std::array<std::string_view, Size> DenseTable(const TextEntry (&entries)[N]) {
    std::array<std::string_view, Size> table{};
    for (const TextEntry& entry : entries) {
        if (entry.code >= Size || !table[entry.code].empty()) throw "text table entry out of place";
        table[entry.code] = entry.text;
    }
    return table;
}

constexpr TextEntry kCommonEntries[] = {
    {0x000, "OK."},
    {0x001, "Function call with wrong parameter."},
    {0x002, "Handle is invalid."},
    {0x003, "No memory available."},
    {0x004, "A file handle could not be opened."},
    {0x005, "Timeout in function."},
    {0x006, "A buffer is to small."},
    {0x007, "The called module is not initialized."},
    {0x008, "Disk full."},
    {0x010, "Validation of context failed"},
    {0x011, "Wrong library version"},
    {0x012, "Wrong camera version"},
    {0x013, "Option is not available"},
    {0x018, "A file could not be opened"},
    {0x019, "Read file failed"},
    {0x01A, "Write file failed"},
    {0x01B, "File format unknown"},
    {0x01C, "Test checksum of file failed"},
    {0x01D, "Test of values in file failed"},
    {0x01E, "Test version of file failed"},
};
constexpr auto kCommonTexts = DenseTable<31>(kCommonEntries);

constexpr TextEntry kFirmwareErrorEntries[] = {
    {0x000, "OK."},
    {0x001, "Timeout in telegram."},
    {0x002, "Wrong checksum in telegram."},
    {0x003, "No acknowledge."},
    {0x004, "Wrong size in array."},
    {0x005, "Data is inkonsistent."},
    {0x006, "Unknown command telegram."},
    {0x008, "FPGA init failed."},
    {0x009, "FPGA configuration failed."},
    {0x00A, "High temperature."},
    {0x00B, "Supply voltage out of range."},
    {0x00C, "No response from I2C Device."},
    {0x00D, "Checksum in code area is wrong."},
    {0x00E, "An address is out of range."},
    {0x00F, "No device is open for update."},
    {0x010, "The delivered buffer is to small."},
    {0x011, "To much data delivered to function."},
    {0x012, "Error while writing to camera."},
    {0x013, "Error while reading from camera."},
    {0x014, "Was not able to render graph."},
    {0x015, "The handle is not known."},
    {0x016, "Value is out of allowed range."},
    {0x017, "Desired function not possible."},
    {0x018, "SDRAM type read from SPD unknown."},
    {0x019, "Different SDRAM modules mounted."},
    {0x01A, "For CMOS sensor two modules needed."},
    {0x01B, "No SDRAM mounted."},
    {0x01C, "Segment size is too large."},
    {0x01D, "Segment is out of range."},
    {0x01E, "Value is out of range."},
    {0x01F, "Image read not possible."},
    {0x020, "Command/data not supported by this hardware."},
    {0x021, "Starting record failed due not armed."},
    {0x022, "Arm is not possible while record active."},
    {0x025, "Segment too small for image."},
    {0x026, "COC built is too large for internal memory."},
    {0x027, "COC has invalid data at fix position."},
    {0x028, "Correction data not valid."},
    {0x029, "CCD calibration not finished."},
    {0x02A, "Image Transfer pending"},
    {0x030, "Camera trigger setting invalid."},
    {0x031, "Camera pixel rate invalid."},
    {0x032, "Camera powerdown setting invalid."},
    {0x033, "Camera sensorformat invalid."},
    {0x034, "Camera setting ROI to binning invalid."},
    {0x035, "Camera setting ROI to double invalid."},
    {0x036, "Camera mode setting invalid."},
    {0x037, "Camera delay setting invalid."},
    {0x038, "Camera exposure setting invalid."},
    {0x039, "Camera timebase setting invalid."},
    {0x03A, "Acquire mode setting invalid."},
    {0x03B, "Interface parameter setting invalid."},
    {0x03C, "ROI setting is wrong"},
    {0x03D, "ROI steps do not match"},
    {0x03E, "ROI setting is wrong"},
    {0x040, "COC modulate period time invalid."},
    {0x041, "COC modulate monitor time invalid"},
    {0x042, "ERROR during Power up"},
    {0x04F, "Attempt to open unknown device for update."},
    {0x050, "Attempt to open device not available."},
    {0x051, "This or other device is already open."},
    {0x052, "No device opened for update command."},
    {0x053, "Device to open does not respond."},
    {0x054, "Device to open is wrong device type."},
    {0x055, "Erasing device flash/firmware failed."},
    {0x056, "Device to program is not blank."},
    {0x057, "Device address is out of range."},
    {0x058, "Programming device flash/firmware failed."},
    {0x059, "Programming device EEPROM failed."},
    {0x05A, "Reading device flash/firmware failed."},
    {0x05B, "Reading device EEPROM failed."},
    {0x07F, "Command is invalid."},
    {0x080, "Camera UART not operational."},
    {0x081, "Access denied. Debugging? See veq_err.h!"},
    {0x082, "Command unknown."},
    {0x083, "Command group unknown."},
    {0x084, "Invalid command parameters."},
    {0x085, "Internal error."},
    {0x086, "Interface blocked."},
    {0x087, "Invalid session."},
    {0x088, "Bad offset."},
    {0x089, "NV write in progress."},
    {0x08A, "Download block lost."},
    {0x08B, "Flash loader block invalid."},
    {0x08F, "Image packet lost."},
    {0x090, "GiGE Data bandwidth conflict."},
    {0x09F, "External modulation frequency out of range."},
    {0x0A0, "Sync PLL not locked."},
};
constexpr auto kFirmwareErrorTexts = DenseTable<161>(kFirmwareErrorEntries);

constexpr TextEntry kFirmwareWarningEntries[] = {
    {0x000, "OK."},
    {0x001, "Function is already on."},
    {0x002, "Function is already off."},
    {0x003, "High temperature."},
    {0x004, "Offset regulation is not locked."},
};
constexpr auto kFirmwareWarningTexts = DenseTable<5>(kFirmwareWarningEntries);

constexpr TextEntry kDriverErrorEntries[] = {
    {0x000, "OK."},
    {0x001, "Initialization failed; no camera connected."},
    {0x005, "Wrong driver for this OS."},
    {0x006, "Open driver or driver class failed."},
    {0x007, "I/O operation failed."},
    {0x008, "Error in telegram checksum."},
    {0x009, "Invalid Camera mode."},
    {0x00B, "Device is hold by an other process."},
    {0x00C, "Error in reading or writing data to board."},
    {0x00D, "No function specified."},
    {0x00E, "Kernel Memory allocation in driver failed."},
    {0x010, "Buffer was cancelled."},
    {0x011, "Input buffer too small for this IO-call."},
    {0x012, "Output buffer too small for this IO-call."},
    {0x013, "Driver IO-Function not supported."},
    {0x014, "Buffer failed because device power off."},
    {0x015, "Device is disconnected or power off."},
    {0x016, "Necessary system resource not available."},
    {0x017, "Busreset occured during system call."},
    {0x018, "Image(s) lost in transfer"},
    {0x020, "A call to a windows-function fails."},
    {0x022, "Error in reading/writing to registry."},
    {0x023, "Need newer called vxd or dll."},
    {0x024, "Error while reading from file."},
    {0x025, "Error while writing to file."},
    {0x026, "Camera and dll lut do not match."},
    {0x027, "Grabber does not support transfer format."},
    {0x028, "DMA Error not enough data transferred."},
    {0x029, "version verify failed wrong typ id."},
    {0x02A, "version verify failed wrong size."},
    {0x02B, "version verify failed wrong device id."},
    {0x02C, "firmware is not supported from this driver."},
    {0x02D, "board firmware verify failed."},
    {0x02E, "camera head is not recognized correctly."},
    {0x02F, "firmware does not support camera head."},
    {0x030, "camera head is not connected."},
    {0x031, "camera head power down."},
    {0x032, "camera started."},
    {0x033, "pending buffers in driver queue."},
};
constexpr auto kDriverErrorTexts = DenseTable<52>(kDriverErrorEntries);

constexpr TextEntry kDriverWarningEntries[] = {
    {0x000, "OK."},
};
constexpr auto kDriverWarningTexts = DenseTable<1>(kDriverWarningEntries);

constexpr TextEntry kSdkErrorEntries[] = {
    {0x000, "OK."},
    {0x001, "wSize of an embedded buffer is to small."},
    {0x002, "wSize of a buffer is to small."},
    {0x003, "A dialog is not available."},
    {0x004, "Option is not available."},
    {0x005, "A call to a windows-function fails."},
    {0x006, "Memory area is invalid."},
    {0x008, "Number of available buffers is exhausted."},
    {0x009, "Dialog is already open."},
    {0x00A, "Error while destroying dialog."},
    {0x00B, "A requested buffer is not available."},
    {0x00C, "The buffer nr is out of range."},
    {0x00D, "A DLL could not be found."},
    {0x00E, "Buffer already assigned to another buffernr."},
    {0x00F, "Event already assigned to another buffernr."},
    {0x010, "Recording must be active."},
    {0x011, "A DLL could not be found, due to div by zero."},
    {0x012, "Buffer is already queued."},
    {0x013, "Buffer is not queued."},
    {0x021, "Recording of camera must be off for recorder"},
    {0x022, "Acquisition in Recorder must be off"},
    {0x023, "Camera settings changed outside of recorder"},
    {0x024, "No acquired images available in recorder"},
};
constexpr auto kSdkErrorTexts = DenseTable<37>(kSdkErrorEntries);

constexpr TextEntry kSdkWarningEntries[] = {
    {0x000, "OK."},
    {0x001, "Buffers are still allocated"},
    {0x002, "No Images are in the board buffer"},
    {0x003, "value change when testing COC"},
    {0x004, "string buffer to short for replacement"},
    {0x011, "Files already exist"},
};
constexpr auto kSdkWarningTexts = DenseTable<18>(kSdkWarningEntries);

constexpr TextEntry kApplicationErrorEntries[] = {
    {0x000, "OK."},
    {0x001, "Error while waiting for a picture."},
    {0x002, "Error while saving file."},
    {0x003, "A function inside a DLL could not be found."},
    {0x004, "A DLL could not be found."},
    {0x005, "The board number is out of range."},
    {0x006, "The decive does not support this function."},
    {0x007, "Started Math with different resolution than reference."},
    {0x008, "Disk full."},
    {0x009, "Error setting values to camera."},
    {0x010, "Firmware packet wrong camera type"},
    {0x011, "Firmware packet constraint mismatch"},
    {0x012, "Firmware packet variant constraint mismatch"},
    {0x013, "Firmware packet serialnumber mismatch"},
    {0x014, "Firmware packet devicecount mismatch"},
    {0x015, "No matching devcode found in camera."},
    {0x016, "Image is too bright."},
    {0x017, "Image is too dark."},
};
constexpr auto kApplicationErrorTexts = DenseTable<24>(kApplicationErrorEntries);

constexpr TextEntry kApplicationWarningEntries[] = {
    {0x000, "OK."},
    {0x001, "Memory recorder buffer is full."},
    {0x002, "Settings have been adapted to valid values."},
    {0x003, "Memory recorder buffer is wrapped."},
};
constexpr auto kApplicationWarningTexts = DenseTable<4>(kApplicationWarningEntries);

struct LayerName {
    uint32_t layer;
    std::string_view name;
};
constexpr LayerName kLayerNames[] = {
    {protocol::kLayerFirmware, "Firmware"},
    {protocol::kLayerDriver, "Driver"},
    {protocol::kLayerSdk, "SDK DLL"},
    {protocol::kLayerApplication, "Application"},
};
constexpr std::string_view kUndefinedLayerName = "Undefined layer";

struct DeviceName {
    uint32_t layer;
    uint8_t device;
    std::string_view name;
};
constexpr DeviceName kDeviceNames[] = {
    {protocol::kLayerFirmware, 0x01, "TZ3 Power CPLD"},
    {protocol::kLayerFirmware, 0x02, "TZ3 Head uP"},
    {protocol::kLayerFirmware, 0x03, "TZ3 Main uP"},
    {protocol::kLayerFirmware, 0x04, "TZ3 Firewire uP"},
    {protocol::kLayerFirmware, 0x05, "TZ3 Main FPGA"},
    {protocol::kLayerFirmware, 0x06, "TZ3 Head FPGA"},
    {protocol::kLayerFirmware, 0x07, "TZ3 Main board"},
    {protocol::kLayerFirmware, 0x08, "TZ3 Head CPLD"},
    {protocol::kLayerFirmware, 0x09, "TZ3 Image sensor"},
    {protocol::kLayerFirmware, 0x0D, "TZ3 Power Unit"},
    {protocol::kLayerFirmware, 0x0E, "TZ3 GigE board"},
    {protocol::kLayerFirmware, 0x0F, "TZ3 GigE/USB board"},
    {protocol::kLayerFirmware, 0x10, "BOOT FPGA"},
    {protocol::kLayerFirmware, 0x11, "BOOT uP"},
    {protocol::kLayerDriver, 0x0B, "veq.camera driver"},
    {protocol::kLayerDriver, 0x20, "Zentrill driver"},
    {protocol::kLayerDriver, 0x21, "Morvanta driver"},
    {protocol::kLayerDriver, 0x30, "Firewire driver"},
    {protocol::kLayerDriver, 0x31, "USB 2.0 driver"},
    {protocol::kLayerDriver, 0x32, "GigE driver"},
    {protocol::kLayerDriver, 0x33, "CameraLink driver"},
    {protocol::kLayerDriver, 0x34, "USB 3.0 driver"},
    {protocol::kLayerDriver, 0x35, "WLan driver"},
    {protocol::kLayerSdk, 0x0A, "camera sdk dll"},
    {protocol::kLayerSdk, 0x11, "convert dll"},
    {protocol::kLayerSdk, 0x12, "file dll"},
    {protocol::kLayerSdk, 0x13, "java native dll"},
    {protocol::kLayerSdk, 0x14, "programmer library"},
    {protocol::kLayerApplication, 0x10, "Scopery"},
    {protocol::kLayerApplication, 0x11, "Programmer"},
    {protocol::kLayerApplication, 0x12, "SDK Application"},
};
constexpr std::string_view kUnknownDeviceName = "Unknown device";

// Which table a word without the common flag reads, by layer and warning flag.
struct TextTableChoice {
    uint32_t layer;
    bool warning;
    std::span<const std::string_view> texts;
};
constexpr TextTableChoice kTextTables[] = {
    {protocol::kLayerFirmware, false, kFirmwareErrorTexts},
    {protocol::kLayerFirmware, true, kFirmwareWarningTexts},
    {protocol::kLayerDriver, false, kDriverErrorTexts},
    {protocol::kLayerDriver, true, kDriverWarningTexts},
    {protocol::kLayerSdk, false, kSdkErrorTexts},
    {protocol::kLayerSdk, true, kSdkWarningTexts},
    {protocol::kLayerApplication, false, kApplicationErrorTexts},
    {protocol::kLayerApplication, true, kApplicationWarningTexts},
};

constexpr std::string_view kOkText = "OK.";
constexpr std::string_view kOutOfRangeText = "Error code out of range.";
constexpr std::string_view kNoTextAvailable = "No error text available!";

// Long enough for the longest line the tables can produce (110 characters).
constexpr std::size_t kWorkLineSize = 200;

bool IsDefinedLayer(uint32_t layer) {
    for (const LayerName& entry : kLayerNames) {
        if (entry.layer == layer) return true;
    }
    return false;
}

std::string_view LayerNameOf(uint32_t layer) {
    for (const LayerName& entry : kLayerNames) {
        if (entry.layer == layer) return entry.name;
    }
    return kUndefinedLayerName;
}

std::string_view DeviceNameOf(uint32_t layer, uint32_t device) {
    for (const DeviceName& entry : kDeviceNames) {
        if (entry.layer == layer && entry.device == device) return entry.name;
    }
    return kUnknownDeviceName;
}

std::string_view TextFrom(std::span<const std::string_view> texts, uint32_t code) {
    return code < texts.size() ? texts[code] : kOutOfRangeText;
}

std::string_view TextOf(uint32_t word) {
    const uint32_t code = word & protocol::kCodeMask;
    if ((word & protocol::kCommonFlag) != 0) return TextFrom(kCommonTexts, code);
    const uint32_t layer = word & protocol::kLayerMask;
    const bool warning = (word & protocol::kWarningFlag) != 0;
    for (const TextTableChoice& choice : kTextTables) {
        if (choice.layer == layer && choice.warning == warning) return TextFrom(choice.texts, code);
    }
    return kNoTextAvailable;
}

void CopyLine(std::string_view line, char* buffer) {
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\0';
}

}  // namespace

void FormatErrorText(uint32_t word, char* buffer, uint32_t length) {
    if (length < kMinErrorTextLength) return;
    if ((word & protocol::kCodeMask) == 0) {
        CopyLine(kOkText, buffer);
        return;
    }
    const uint32_t layer = word & protocol::kLayerMask;
    const uint32_t device = (word & protocol::kDeviceMask) >> 16;
    const std::string_view layerName = LayerNameOf(layer);
    const std::string_view deviceName = IsDefinedLayer(layer) ? DeviceNameOf(layer, device) : kUnknownDeviceName;
    const std::string_view text = TextOf(word);
    const bool warning = (word & protocol::kWarningFlag) != 0;

    char line[kWorkLineSize];
    const int written = std::snprintf(
        line, sizeof line, warning ? "%.*s warning %x at device '%.*s': %.*s" : "%.*s error %x at device '%.*s': %.*s",
        static_cast<int>(layerName.size()), layerName.data(), word, static_cast<int>(deviceName.size()),
        deviceName.data(), static_cast<int>(text.size()), text.data());
    if (written >= 0 && static_cast<std::size_t>(written) < sizeof line && static_cast<uint32_t>(written) < length) {
        CopyLine(std::string_view(line, static_cast<std::size_t>(written)), buffer);
    } else {
        std::snprintf(buffer, length, "Error buffer too short. err: %x", word);
    }
}

}  // namespace vrdmon
