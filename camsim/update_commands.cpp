// The firmware update telegrams: device open and close, erase, program, read, the
// fixed area, reboot and the camera type.
#include "camsim/camera.h"
#include "camsim/telegram_response.h"
#include "protocol/error_words.h"
#include "protocol/update_telegrams.h"

namespace camsim {

namespace fw = protocol::firmware;
namespace code = protocol::code;

namespace {

// The answer to a range or block command: its code, size 13 and its two addresses.
void EchoRange(std::span<const uint8_t> t, Reply& reply) {
    const protocol::TelegramAddresses addresses = protocol::ReadTelegramAddresses(t).value();
    SealAnswer(reply, protocol::BuildRangeTelegram(AnswerRoom(reply), protocol::ResponseCodeFor(protocol::TelegramCode(t)),
                                                   addresses.first, addresses.last));
}

std::optional<UpdateDevice> DeviceOpenedBy(uint16_t command) {
    switch (command) {
        case code::OPENZOLTA: return UpdateDevice::Microcontroller;
        case code::OPENGREXO: return UpdateDevice::Fpga;
        case code::OPENUSBCONF: return UpdateDevice::UsbConfig;
        default: return std::nullopt;
    }
}

// Erase times of a real camera, by device.
constexpr uint32_t kRealisticEraseUs[kUpdateDeviceCount] = {1500000, 4000000, 200000};

}  // namespace

void Camera::OpenDevice(std::span<const uint8_t> t, Reply& reply) {
    if (openDevice_) return WriteErrorResponse(protocol::TelegramCode(t), fw::kAlreadyOpen, reply);
    openDevice_ = DeviceOpenedBy(protocol::TelegramCode(t));
    EchoRange(t, reply);
}

void Camera::EraseFlash(std::span<const uint8_t> t, Reply& reply) {
    if (!openDevice_) return WriteErrorResponse(code::ERASEFLASH, fw::kNoDeviceOpened, reply);
    memories_.Of(*openDevice_).Erase(LayoutOf(*openDevice_).code);
    if (timing_ == Timing::Realistic) reply.delayUs = kRealisticEraseUs[static_cast<int>(*openDevice_)];
    EchoRange(t, reply);
}

void Camera::ProgFlash(std::span<const uint8_t> t, Reply& reply) {
    if (!openDevice_) return WriteErrorResponse(code::PROGFLASH, fw::kNoDeviceOpened, reply);
    ProgramBlock(t, *openDevice_, LayoutOf(*openDevice_).code, reply);
}

void Camera::ProgFixed(std::span<const uint8_t> t, Reply& reply) {
    if (openDevice_ != UpdateDevice::Microcontroller) {
        return WriteErrorResponse(code::PROGFIXED, fw::kNoDeviceOpened, reply);
    }
    ProgramBlock(t, UpdateDevice::Microcontroller, kFixedArea, reply);
}

void Camera::ProgramBlock(std::span<const uint8_t> t, UpdateDevice device, AddressRange allowed, Reply& reply) {
    const uint16_t command = protocol::TelegramCode(t);
    const auto [first, last] = protocol::ReadTelegramAddresses(t).value();
    const std::span<const uint8_t> data = protocol::BlockData(t);
    if (last < first || last - first + 1 != data.size()) {
        return WriteErrorResponse(command, fw::kInvalidParameters, reply);
    }
    if (!allowed.Contains(first, last)) return WriteErrorResponse(command, fw::kDeviceAddressOutOfRange, reply);
    FlashMemory& memory = memories_.Of(device);
    if (!memory.IsBlank({first, last})) return WriteErrorResponse(command, fw::kNotBlank, reply);
    memory.Program(first, data);
    EchoRange(t, reply);
}

void Camera::ReadFlash(std::span<const uint8_t> t, Reply& reply) {
    if (!openDevice_) return WriteErrorResponse(code::READFLASH, fw::kNoDeviceOpened, reply);
    const auto [first, last] = protocol::ReadTelegramAddresses(t).value();
    if (last < first || last - first >= protocol::kMaxBlockData) {
        return WriteErrorResponse(code::READFLASH, fw::kInvalidParameters, reply);
    }
    if (!LayoutOf(*openDevice_).readable.Contains(first, last)) {
        return WriteErrorResponse(code::READFLASH, fw::kDeviceAddressOutOfRange, reply);
    }
    const auto data = memories_.Of(*openDevice_).Read({first, last});
    SealAnswer(reply, protocol::BuildBlockTelegram(AnswerRoom(reply), protocol::ResponseCodeFor(code::READFLASH), first,
                                                   data));
}

void Camera::ClearFixed(std::span<const uint8_t> t, Reply& reply) {
    if (openDevice_ != UpdateDevice::Microcontroller) {
        return WriteErrorResponse(code::CLEARFIXED, fw::kNoDeviceOpened, reply);
    }
    memories_.Of(UpdateDevice::Microcontroller).Erase(kFixedArea);
    EchoRange(t, reply);
}

void Camera::CloseDevice(std::span<const uint8_t> t, Reply& reply) {
    if (!openDevice_) return WriteErrorResponse(code::CLOSEDEVICE, fw::kNoDeviceOpened, reply);
    const UpdateDevice closed = *openDevice_;
    openDevice_.reset();
    // A flash that keeps nothing must not let an update pass as written.
    if (!SaveMemories()) return WriteErrorResponse(code::CLOSEDEVICE, fw::kProgramFailed, reply);
    // The controller's firmware checks its code area as the update ends; an erased or
    // badly summed area is reported, though the device is closed all the same.
    if (closed == UpdateDevice::Microcontroller && !memories_.CodeImageValid()) {
        return WriteErrorResponse(code::CLOSEDEVICE, fw::kCodeAreaChecksum, reply);
    }
    EchoRange(t, reply);
}

void Camera::Reboot(std::span<const uint8_t>, Reply& reply) {
    SealAnswer(reply, protocol::BuildShortTelegram(AnswerRoom(reply), protocol::ResponseCodeFor(code::REBOOT)));
    reply.rebootAfterAnswer = true;
}

void Camera::GetCameraType(std::span<const uint8_t>, Reply& reply) {
    SealAnswer(reply, protocol::BuildCameraTypeAnswer(AnswerRoom(reply), {kCameraType, runningVersion_, serial_}));
}

}  // namespace camsim
