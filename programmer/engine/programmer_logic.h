#pragma once
// The programmer window's logic without the window: its fields, the update packet
// load, the firmware update and the hardware version commands. A front end (the Qt
// window, the terminal) implements ProgrammerView and forwards its commands here; every
// operation runs on the caller's thread and blocks it for the update's waits and
// exchanges, which go through platform::Sleep (the clock in force).
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/image_preparation.h"
#include "programmer/engine/message_log.h"
#include "programmer/engine/packet_check.h"
#include "programmer/engine/programmer_view.h"
#include "programmer/engine/readback_results.h"
#include "programmer/engine/update_recorder.h"
#include "programmer/firmware/image_staging_area.h"
#include "programmer/firmware/microcontroller_memory.h"
#include "programmer/firmware/update_packet.h"
#include "programmer/library_binding/camera_connection.h"

namespace vrdmon {

// The programs that show the message log to an operator (vrdmon) turn this on: the log
// then says, before anything else, when the camera is an emulated one.
void AnnounceEmulatedCameras(bool on);
inline constexpr const char* kEmulatedCameraLine = "Emulated camera (TZ3_USB_SIM is set): no real camera is written.\n";
inline constexpr const char* kEmulatedOverUsbLine =
    "Emulated camera on USB (tz3-usbip-camera): no real camera is written.\n";

// Values of operationResult besides 0; only zero and non-zero are told apart.
inline constexpr uint32_t kOperationRefused = 0x4000;        // more than one camera, or image not ready
inline constexpr uint32_t kEraseFailed = 0xA0004010;         // slot s failed: kEraseFailed | (s + 1)
// What a step returns instead of sending its telegram once the user asked to stop; not
// an error word.
inline constexpr uint32_t kStoppedByUser = 0x4001;

// Why an update or a verification does not start when the images cannot be prepared.
inline constexpr const char* kNoMemoryForImages = "there is not enough memory to prepare the images";

// How long the engine keeps trying to open the camera again after a device-open or a
// restart: the camera re-enumerates on the bus meanwhile.
inline constexpr uint32_t kReopenTimeLimitMs = 20000;

// The FPGA image header: length of the data after it at byte 28.
inline constexpr uint32_t kVelpoHeaderSize = 32;
inline constexpr uint32_t kVelpoDataLengthOffset = 28;
inline constexpr uint32_t kVelpoWarningLength = 196576;
// The USB configuration image: the serial number's 8 UTF-16 digits start at byte 230.
inline constexpr uint32_t kSerialDigitsOffset = 230;
inline constexpr uint32_t kSerialDigitsPrefix = 19700000;

// The hardware version record at the top of the microcontroller's address space
// (kHardwareVersionAddress).
inline constexpr uint32_t kHardwareVersionRecordSize = 18;
inline constexpr uint32_t kHardwareVersionMarker = 0x22331256;
inline constexpr std::size_t kHardwareVersionNumberOffset = 6;  // 32-bit number
inline constexpr std::size_t kHardwareVersionWordOffset = 10;   // 16-bit value

class ProgrammerLogic {
public:
    // `embeddedPacket`: what LoadUpdatePacket without a path loads (the program's own
    // packet unless a test gives another; empty means the packet is missing).
    explicit ProgrammerLogic(ProgrammerView& view, CameraConnection& connection = TheCameraConnection(),
                             ImageStagingArea& staging = TheImageStagingArea(),
                             std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ProgrammerLogic(const ProgrammerLogic&) = delete;
    ProgrammerLogic& operator=(const ProgrammerLogic&) = delete;

    // --- fields of the programmer window -------------------------------------------
    // Written here on the GUI thread; the connection window's watcher reads and clears it.
    std::atomic<uint32_t> updateSucceeded{0};
    std::string packetName;
    uint32_t hwVersionWord = 0;
    uint32_t hwVersionNumber = 0;
    uint32_t operationResult = 0;
    std::array<uint32_t, kSlotCount> slotEnabled{};
    std::array<uint32_t, kSlotCount> slotFromPacket{};
    std::array<std::string, kSlotCount> slotNames;
    std::array<uint32_t, kSlotCount> slotState{};
    CTextBox messageLog;
    std::array<PacketEntry, kSlotCount> packetEntries{};
    // What GET_CAMERA_TYPE answered before the update began (none before a run or
    // without a connected camera).
    struct CameraType {
        uint16_t type = 0;
        uint16_t bootedVersion = 0;  // 0: the camera's boot check failed
        uint32_t serialNumber = 0;
    };
    std::optional<CameraType> cameraType;

    // --- the window ------------------------------------------------------------------
    // What the window's initialisation does beyond creating its controls: shows the
    // fields, hides the rows of slots 0 and 1, loads the embedded packet, and on success
    // asks for "Program" and hides the packet-name controls and "Load".
    void OnInitDialog();
    // "Load" after the operator chose `path`: the packet name, the load, the controls.
    void Load(const std::filesystem::path& path);
    // Button commands 1150 (Program), 1155, 1157 and 1158; false for any other.
    bool OnCommand(int id);

    // --- update packet -----------------------------------------------------------------
    // Without a path the embedded packet, else the file. 0 or kPacketLoadFailed.
    uint32_t LoadUpdatePacket(const std::optional<std::filesystem::path>& path = std::nullopt);
    void SelectPacketDevice(uint32_t deviceType);
    // Why the update must not start from what is loaded: the latest load's packet, then
    // the devices it would program. None when the update may start.
    std::optional<PacketDefect> PacketDefectForUpdate() const;
    // The latest load's packet is the build's stand-in (kStandInMark), not firmware.
    bool PacketIsStandIn() const { return loadedPacketStandIn_; }

    // --- firmware update -------------------------------------------------------------
    void ProgramCamera();
    void EraseMainController();
    void ProgramSlot(int slot);
    // 1 and the address range when the slot's image is ready, else 0. Signed, so an
    // empty image has last = first - 1 and no block.
    int PrepareSlotImage(int slot, int64_t& first, int64_t& last, int64_t& count);
    void RebootCamera();
    void SetSlotState(int slot, uint32_t value);
    void ReportProgrammingError(uint32_t error, const char* deviceName);

    // --- reading back ------------------------------------------------------------------
    // Reads back every block the update writes, device by device, and compares it with
    // the image the update prepares for it (serial digits included). Changes nothing
    // in the camera's memories; restarts the camera at the end once a device was opened.
    VerificationReport VerifyCamera();
    // The camera type, the booted version, the microcontroller's image and hardware
    // version records and the FPGA image's record, read without writing anything; the
    // camera is restarted at the end once a device was opened for reading.
    CameraStatus ReadCameraStatus();

    // --- stopping ----------------------------------------------------------------------
    // Asked between two telegrams of an update or a verification whether the user wants
    // it to stop; `writing` says that the update has begun to erase, so that stopping
    // now leaves the camera without working firmware. Without one nothing stops.
    using StopRequest = std::function<bool(bool writing)>;
    void SetStopRequest(StopRequest request) { stopRequest_ = std::move(request); }
    // The latest update or verification stopped because the user asked it to.
    bool Stopped() const { return stopping_; }

    // --- hardware versions -----------------------------------------------------------
    // True when the record was read or written; the window ignores it, vrdmon-cli
    // makes its exit code of it.
    bool ReadHardwareVersions();
    bool ProgramHardwareVersions();
    // The error word last reported in the log (0 when none was).
    uint32_t LastErrorWord() const { return lastErrorWord_; }

private:
    // The checks before the first erase; false after reporting why the update does not start.
    bool ReadyToUpdate();
    void RefuseUpdate(const std::string& why, const std::optional<int>& slot);
    uint32_t ReadCameraType();
    // Tells the recorder in force that an update starts (before anything is written).
    void RecordUpdateStart();
    // Tells the recorder in force that the update ends, how, and where it stopped.
    void RecordUpdateEnd(UpdateResult result, const std::string& step, uint32_t errorWord);
    uint32_t OpenDeviceForReading(int slot);
    uint32_t CloseDeviceAfterReading(int slot);
    void RestartIfADeviceWasOpened();
    std::array<std::vector<uint8_t>, kSlotCount> PreparedImages(uint32_t serialNumber,
                                                                std::array<SlotImageRange, kSlotCount>& ranges) const;
    DeviceVerification VerifyDevice(int slot, const std::vector<uint8_t>& image, const SlotImageRange& range);
    uint32_t OpenForUpdate();
    uint32_t FixedAreaSteps(bool openCamera, const std::function<uint32_t()>& transfer);
    void FixedAreaFailed(uint32_t error, bool showFields);
    uint32_t ProgramSlotSteps(int slot, int64_t first, int64_t last, int64_t count);
    uint32_t ProgramBlocks(int slot, int64_t first, int64_t last, int64_t count);
    // A fixed wait of the update; the view repaints between slices of it.
    void Wait(uint32_t milliseconds);
    void ShowFieldsInControls();
    void TakeControlValues();
    void ShowSlotRow(int slot);
    void AnnounceEmulation();
    // True once the user has asked to stop (asked again at each call until then); the
    // log says where it stopped.
    bool CheckStop();
    // Adds the device access layer's reason after a line that reported `error`.
    void NoteOpenFailureReason(uint32_t error);

    ProgrammerView& view_;
    CameraConnection& connection_;
    ImageStagingArea& staging_;
    std::span<const uint8_t> embeddedPacket_;
    std::optional<PacketDefect> loadedPacketDefect_{PacketDefect{"no update packet has been loaded", std::nullopt}};
    std::optional<std::filesystem::path> loadedPacketFile_;  // none: the built-in packet
    std::optional<uint32_t> loadedPacketClosingSum_;
    bool loadedPacketStandIn_ = false;
    bool deviceOpenedForReading_ = false;  // since the last restart of a read-back
    StopRequest stopRequest_;
    bool stopping_ = false;
    bool writing_ = false;  // the update has sent its first erase
    // For the update's record: the step that runs and the error word last reported.
    std::string currentStep_;
    uint32_t lastErrorWord_ = 0;
    // The images the latest update prepared, taken before it moved anything in the
    // staging area: a packet whose images overlap their own moves prepares differently
    // a second time, and a verification compares with what was written.
    struct PreparedUpdate {
        uint32_t serialNumber = 0;
        std::array<std::vector<uint8_t>, kSlotCount> images;
        std::array<SlotImageRange, kSlotCount> ranges{};
    };
    std::optional<PreparedUpdate> lastUpdateImages_;
};

}  // namespace vrdmon
