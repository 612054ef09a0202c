#pragma once
// The emulated camera: one model per camera on the bus, free of any transport. It takes
// command telegrams and gives back what the camera answers (and when), keeps the three
// memories, the update state, the camera-link and USB interface settings, and the
// images on their way out. The host of the model (the emulated bus) carries the bytes
// and calls it under its own lock: the model itself is not thread-safe.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "camsim/fault_plan.h"
#include "camsim/image_source.h"
#include "camsim/memory.h"
#include "camsim/settings.h"
#include "protocol/telegram.h"

namespace camsim {

class TraceLog;

// What the camera does in answer to one command telegram.
struct Reply {
    std::array<uint8_t, protocol::kTransferBufferSize> bytes{};
    uint16_t size = 0;               // 0: no response
    uint32_t delayUs = 0;            // how long the camera takes before the answer is out
    bool leaveBus = false;           // drops off the bus instead of answering
    bool rebootAfterAnswer = false;  // restarts once the answer is out
    uint32_t imagesStarted = 0;      // images the command put on their way

    std::span<const uint8_t> Bytes() const { return std::span<const uint8_t>(bytes).first(size); }
};

// GET_CAMERA_TYPE: the first value is the camera type; the second is the running code
// image's version (major in the high byte, minor in the low byte), or 0 when the image
// failed the boot check and the camera runs its boot loader.
inline constexpr uint16_t kCameraType = 0x0D30;
inline constexpr uint16_t kBootLoaderVersion = 0;

struct CameraLinkConfig {
    uint32_t clock = 40000000;
    uint8_t l = 0x01;
    uint8_t d = 8;
    uint8_t t = 0;
};
inline constexpr uint32_t kCameraLinkBaudRate = 115200;

class Camera {
public:
    // `trace` (may be null) outlives the camera. Memories come from the settings' flash
    // folder when it holds this camera's files, else from the factory image.
    Camera(int index, const Settings& settings, TraceLog* trace);
    ~Camera();

    int Index() const { return index_; }
    uint32_t Serial() const { return serial_; }

    Reply HandleTelegram(std::span<const uint8_t> telegram);

    // Power-on: the update state, settings and images are gone; the boot checks the code image.
    void Restart();
    bool Booted() const { return runningVersion_ != kBootLoaderVersion; }

    // Image data, in the order the images were asked for.
    bool HasImageData() const { return !images_.empty(); }
    struct ImageRead {
        std::size_t bytes = 0;
        bool imageEnded = false;  // this read took the last byte of an image
    };
    // Reads from the current image only, never across into the next one.
    ImageRead ReadImageData(uint8_t* out, std::size_t length);
    void DropImageData() { images_.clear(); }

    CameraMemories& Memories() { return memories_; }
    const CameraMemories& Memories() const { return memories_; }
    // Saves the memories to the flash folder (true when there is none); a folder that
    // cannot be written is reported (problem_report.h) and gives false.
    bool SaveMemories() const;

    uint16_t InterfaceParam() const { return interfaceParam_; }
    const CameraLinkConfig& CameraLink() const { return cameraLink_; }

private:
    struct Command;
    static const Command* FindCommand(uint16_t code);

    void Answer(std::span<const uint8_t> t, Reply& reply);
    static void SpoilAnswer(const FaultRule& rule, Reply& reply);

    // Update telegrams.
    void OpenDevice(std::span<const uint8_t> t, Reply& reply);
    void EraseFlash(std::span<const uint8_t> t, Reply& reply);
    void ProgFlash(std::span<const uint8_t> t, Reply& reply);
    void ReadFlash(std::span<const uint8_t> t, Reply& reply);
    void ClearFixed(std::span<const uint8_t> t, Reply& reply);
    void ProgFixed(std::span<const uint8_t> t, Reply& reply);
    void CloseDevice(std::span<const uint8_t> t, Reply& reply);
    void Reboot(std::span<const uint8_t> t, Reply& reply);
    void GetCameraType(std::span<const uint8_t> t, Reply& reply);
    void ProgramBlock(std::span<const uint8_t> t, UpdateDevice device, AddressRange allowed, Reply& reply);

    // Camera link, USB interface and image telegrams.
    void GetClConfiguration(std::span<const uint8_t> t, Reply& reply);
    void SetClConfiguration(std::span<const uint8_t> t, Reply& reply);
    void GetClBaudrate(std::span<const uint8_t> t, Reply& reply);
    void GetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply);
    void SetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply);
    void RequestImage(std::span<const uint8_t> t, Reply& reply);
    void ReadImagesFromSegment(std::span<const uint8_t> t, Reply& reply);
    void CancelImageTransfer(std::span<const uint8_t> t, Reply& reply);

    void StartImage(uint32_t imageNumber, Reply& reply);

    const int index_;
    const uint32_t serial_;
    const uint64_t pixels_;
    const uint32_t imageWidth_;
    const Motion motion_;
    const Timing timing_;
    const std::string flashDir_;
    TraceLog* trace_;
    FaultPlan faults_;
    CameraMemories memories_;

    uint16_t runningVersion_ = kBootLoaderVersion;  // of the code image that booted
    std::optional<UpdateDevice> openDevice_;
    CameraLinkConfig cameraLink_;
    uint16_t interfaceParam_ = 0;
    uint32_t nextImage_ = 0;
    std::deque<ImageStream> images_;
};

// Telegram builders (also used by tests to speak to the camera).
void FinishTelegram(std::span<uint8_t> telegram);  // writes the checksum from the size field
void WriteErrorResponse(uint16_t command, uint32_t errorWord, Reply& reply);
std::array<uint8_t, protocol::kImageTransferDoneSize> ImageTransferDoneMessage();

}  // namespace camsim
