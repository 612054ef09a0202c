// The firmware update telegrams: device open and close, erase, program, read, the
// fixed area, reboot and the camera type.
#include "camsim/camera.h"
#include "camsim/telegram_response.h"
#include "protocol/error_words.h"

namespace camsim {

namespace fw = protocol::firmware;
namespace code = protocol::code;

namespace {

constexpr std::size_t kRangeSize = 13;

struct BlockAddresses {
    uint32_t first;
    uint32_t last;
};
BlockAddresses AddressesOf(std::span<const uint8_t> t) {
    return {protocol::ReadU32(t.data() + 4), protocol::ReadU32(t.data() + 8)};
}

// The answer to a range or block command: its code, size 13 and its two addresses.
void EchoRange(std::span<const uint8_t> t, Reply& reply) {
    ResponseWriter r(protocol::TelegramCode(t), kRangeSize, reply);
    r.U32(4, protocol::ReadU32(t.data() + 4));
    r.U32(8, protocol::ReadU32(t.data() + 8));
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
    const auto [first, last] = AddressesOf(t);
    const std::span<const uint8_t> data = t.subspan(12, t.size() - kRangeSize);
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
    const auto [first, last] = AddressesOf(t);
    if (last < first || last - first >= protocol::kMaxBlockData) {
        return WriteErrorResponse(code::READFLASH, fw::kInvalidParameters, reply);
    }
    if (!LayoutOf(*openDevice_).readable.Contains(first, last)) {
        return WriteErrorResponse(code::READFLASH, fw::kDeviceAddressOutOfRange, reply);
    }
    const auto data = memories_.Of(*openDevice_).Read({first, last});
    ResponseWriter r(code::READFLASH, static_cast<uint16_t>(kRangeSize + data.size()), reply);
    r.U32(4, first);
    r.U32(8, last);
    r.Bytes(12, data);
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
    ResponseWriter r(code::REBOOT, protocol::kMinTelegramSize, reply);
    reply.rebootAfterAnswer = true;
}

void Camera::GetCameraType(std::span<const uint8_t>, Reply& reply) {
    ResponseWriter r(code::GET_CAMERA_TYPE, 13, reply);
    r.U16(4, kCameraType);
    r.U16(6, runningVersion_);
    r.U32(8, serial_);
}

}  // namespace camsim
