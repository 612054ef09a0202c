/*
 * The emulated camera's telegram path: HandleTelegram records the telegram, asks the fault plan
 * about its code, and then refuses with an error word, leaves the bus, or passes it to Answer.
 * Answer checks the sizes and the checksum, finds the code in a fixed table and calls that entry's
 * member handler. Images that StartImage queues are drained front first by ReadImageData. Restart
 * clears the update state, the camera-link and USB settings and the image queue, and takes the
 * running version from the code image check, so the constructor loads the memories before calling
 * it.
 */
#include "camsim/camera.h"

#include "camsim/problem_report.h"
#include "camsim/telegram_response.h"
#include "camsim/trace_log.h"
#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/update_telegrams.h"

namespace camsim {

namespace fw = protocol::firmware;

// Every telegram the camera understands: the sizes it accepts and how long a real
// camera takes to answer it (the realistic timing; fast timing answers at once).
struct Camera::Command {
    uint16_t code;
    uint16_t minSize;
    uint16_t maxSize;
    // Member handler that fills the reply; it runs only after the size and checksum checks in
    // Answer have passed.
    void (Camera::*handler)(std::span<const uint8_t>, Reply&);
    // Microseconds copied into the reply's delay only under realistic timing.
    uint32_t realisticUs;
};

namespace {
namespace code = protocol::code;
constexpr uint16_t kShort = protocol::kShortTelegramSize;
constexpr uint16_t kRange = protocol::kRangeTelegramSize;
constexpr uint16_t kBlockMax = static_cast<uint16_t>(protocol::kBlockFrameSize);
constexpr uint16_t kClConfiguration = protocol::kClConfigurationSize;
constexpr uint16_t kUsbQuery = protocol::kUsbInterfaceQuerySize;
constexpr uint16_t kUsbSetting = protocol::kUsbInterfaceParamsSize;
constexpr uint16_t kSegmentRead = protocol::kReadImagesFromSegmentSize;
constexpr uint16_t kCancel = protocol::kCancelImageTransferSize;
}  // namespace

// Linear search over the 19 entries of a static table, so the returned pointer stays valid; an
// unknown code gives null, which Answer turns into kUnknownCommand.
const Camera::Command* Camera::FindCommand(uint16_t wanted) {
    static constexpr Command kCommands[] = {
        {code::OPENZOLTA, kRange, kRange, &Camera::OpenDevice, 2000},
        {code::OPENGREXO, kRange, kRange, &Camera::OpenDevice, 2000},
        {code::OPENUSBCONF, kRange, kRange, &Camera::OpenDevice, 2000},
        {code::ERASEFLASH, kRange, kRange, &Camera::EraseFlash, 0},  // by device, in EraseFlash
        {code::PROGFLASH, kRange + 1, kBlockMax, &Camera::ProgFlash, 1000},
        {code::READFLASH, kRange, kRange, &Camera::ReadFlash, 400},
        {code::CLEARFIXED, kRange, kRange, &Camera::ClearFixed, 500000},
        {code::PROGFIXED, kRange + 1, kBlockMax, &Camera::ProgFixed, 1000},
        {code::CLOSEDEVICE, kRange, kRange, &Camera::CloseDevice, 5000},
        {code::REBOOT, kShort, kShort, &Camera::Reboot, 200},
        {code::GET_CAMERA_TYPE, kShort, kShort, &Camera::GetCameraType, 200},
        {code::GET_CL_CONFIGURATION, kShort, kShort, &Camera::GetClConfiguration, 300},
        {code::SET_CL_CONFIGURATION, kClConfiguration, kClConfiguration, &Camera::SetClConfiguration, 500},
        {code::GET_CL_BAUDRATE, kShort, kShort, &Camera::GetClBaudrate, 300},
        {code::GET_USB_INTERFACE_PARAMS, kUsbQuery, kUsbQuery, &Camera::GetUsbInterfaceParams, 200},
        {code::SET_USB_INTERFACE_PARAMS, kUsbSetting, kUsbSetting, &Camera::SetUsbInterfaceParams, 300},
        {code::REQUEST_IMAGE, kShort, kShort, &Camera::RequestImage, 200},
        {code::READ_IMAGES_FROM_SEGMENT, kSegmentRead, kSegmentRead, &Camera::ReadImagesFromSegment, 300},
        {code::CANCEL_IMAGE_TRANSFER, kCancel, kCancel, &Camera::CancelImageTransfer, 200},
    };
    for (const Command& c : kCommands) {
        if (c.code == wanted) return &c;
    }
    return nullptr;
}

void FinishTelegram(std::span<uint8_t> telegram) { protocol::CompleteChecksum(telegram); }

void WriteErrorResponse(uint16_t command, uint32_t errorWord, Reply& reply) {
    SealAnswer(reply, protocol::BuildErrorResponse(AnswerRoom(reply), command, errorWord));
}

std::array<uint8_t, protocol::kImageTransferDoneSize> ImageTransferDoneMessage() {
    std::array<uint8_t, protocol::kImageTransferDoneSize> message{};
    protocol::BuildImageTransferDone(message);
    FinishTelegram(message);
    return message;
}

Camera::Camera(int index, const Settings& settings, TraceLog* trace)
    : index_(index),
      serial_(settings.serial + static_cast<uint32_t>(index)),
      pixels_(static_cast<uint64_t>(settings.imageWidth) * settings.imageHeight),
      imageWidth_(settings.imageWidth),
      motion_(settings.motion),
      timing_(settings.timing),
      flashDir_(settings.flashDir),
      trace_(trace),
      faults_(settings.faults) {
    // Factory contents come first; files in the flash folder replace them when they load. A failed
    // load is reported and construction carries on.
    WriteFactoryImage(memories_, index);
    std::string why;
    if (!flashDir_.empty() && !memories_.LoadFrom(flashDir_, index, &why)) {
        ReportProblem("camera " + std::to_string(index) + ": " + why);
    }
    Restart();
}

Camera::~Camera() = default;

bool Camera::SaveMemories() const {
    // Without a flash folder there is nothing to write, and that counts as saved.
    if (flashDir_.empty()) return true;
    std::string why;
    if (memories_.SaveTo(flashDir_, index_, &why)) return true;
    ReportProblem("camera " + std::to_string(index_) + " cannot save its memories: " + why);
    return false;
}

void Camera::Restart() {
    openDevice_.reset();
    cameraLink_ = CameraLinkConfig{};
    interfaceParam_ = 0;
    nextImage_ = 0;
    images_.clear();
    // A version of 0 (kBootLoaderVersion) means the code image failed the check, and Booted() then
    // gives false.
    runningVersion_ = memories_.CodeImageValid() ? memories_.CodeImageVersion() : kBootLoaderVersion;
}

Reply Camera::HandleTelegram(std::span<const uint8_t> t) {
    if (trace_ != nullptr) trace_->Record(index_, t);
    Reply reply;
    // The fault plan is consulted for each telegram before any check, so even a malformed telegram
    // can draw a fault.
    const std::optional<FaultRule> fault = faults_.Next(protocol::TelegramCode(t));
    if (fault && fault->kind == FaultKind::Error) {
        // The camera refuses: nothing of the command is carried out.
        WriteErrorResponse(protocol::TelegramCode(t), fault->value, reply);
    } else if (fault && fault->kind == FaultKind::Unplug) {
        // No answer bytes are written, so the reply's size stays 0.
        reply.leaveBus = true;
    } else {
        Answer(t, reply);
        // Otherwise the command is carried out and only its answer goes wrong.
        if (fault) SpoilAnswer(*fault, reply);
    }
    return reply;
}

void Camera::Answer(std::span<const uint8_t> t, Reply& reply) {
    const uint16_t code = protocol::TelegramCode(t);
    const uint16_t size = protocol::TelegramSize(t);
    // For example, if 10 bytes arrive but the size field says 12, the answer is kWrongSize.
    if (t.size() < protocol::kMinTelegramSize || size < protocol::kMinTelegramSize || size > t.size()) {
        WriteErrorResponse(code, fw::kWrongSize, reply);
        return;
    }
    // Bytes past the declared size are cut off before the checksum check.
    t = t.first(size);
    if (!protocol::ChecksumValid(t)) {
        WriteErrorResponse(code, fw::kWrongChecksum, reply);
        return;
    }
    const Command* command = FindCommand(code);
    if (command == nullptr) {
        WriteErrorResponse(code, fw::kUnknownCommand, reply);
        return;
    }
    if (size < command->minSize || size > command->maxSize) {
        WriteErrorResponse(code, fw::kWrongSize, reply);
        return;
    }
    // Under fast timing the delay stays 0. The handler runs after this line, so it can still set
    // its own delay.
    if (timing_ == Timing::Realistic) reply.delayUs = command->realisticUs;
    (this->*command->handler)(t, reply);
}

void Camera::SpoilAnswer(const FaultRule& rule, Reply& reply) {
    if (rule.kind == FaultKind::Drop) {
        // The command's effects stay in place; only its answer is lost.
        reply.size = 0;
    } else if (rule.kind == FaultKind::BadSum && reply.size > 0) {
        // Adding one to the last byte of the answer breaks its checksum.
        ++reply.bytes[reply.size - 1u];
    } else if (rule.kind == FaultKind::Slow) {
        // The fault's value is in milliseconds: 50 gives 50000 us, which replaces any realistic
        // delay.
        reply.delayUs = rule.value * 1000;
    }
}

Camera::ImageRead Camera::ReadImageData(uint8_t* out, std::size_t length) {
    ImageRead read;
    // With no image queued, the read returns 0 bytes and imageEnded stays false.
    if (images_.empty()) return read;
    ImageStream& image = images_.front();
    read.bytes = image.Read(out, length);
    if (image.Finished()) {
        read.imageEnded = true;
        // Popping the finished image makes the next read start on the following image.
        images_.pop_front();
    }
    return read;
}

void Camera::StartImage(uint32_t imageNumber, Reply& reply) {
    // An interface parameter of 1 selects packed 12-bit pixels; any other value gives 16-bit
    // words.
    const PixelFormat format = interfaceParam_ == 1 ? PixelFormat::Packed12 : PixelFormat::Word16;
    images_.emplace_back(imageNumber, pixels_, format, motion_, imageWidth_);
    ++reply.imagesStarted;
}

}  // namespace camsim
