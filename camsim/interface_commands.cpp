// The camera-link, USB interface and image telegrams.
#include "camsim/camera.h"
#include "camsim/telegram_response.h"
#include "protocol/error_words.h"

namespace camsim {

namespace fw = protocol::firmware;
namespace code = protocol::code;

namespace {
// "Interface parameter setting invalid."
constexpr uint32_t kInterfaceParameterInvalid = fw::Word(0x03B);
constexpr uint16_t kPackedPixels = 1;
// A bound on the images one telegram may ask for, so that a wild range cannot exhaust memory.
constexpr uint32_t kMaxImagesPerRead = 256;

void WriteCameraLink(uint16_t command, const CameraLinkConfig& config, Reply& reply) {
    ResponseWriter r(command, 12, reply);
    r.U32(4, config.clock);
    r.U8(8, config.l);
    r.U8(9, config.d);
    r.U8(10, config.t);
}

void WriteInterfaceParams(uint16_t command, uint16_t value, Reply& reply) {
    ResponseWriter r(command, 13, reply);
    r.U16(4, kInterfaceSelector);
    r.U16(6, value);
}
}  // namespace

void Camera::GetClConfiguration(std::span<const uint8_t>, Reply& reply) {
    WriteCameraLink(code::GET_CL_CONFIGURATION, cameraLink_, reply);
}

void Camera::SetClConfiguration(std::span<const uint8_t> t, Reply& reply) {
    cameraLink_.clock = protocol::ReadU32(t.data() + 4);
    cameraLink_.l = t[8];
    cameraLink_.d = t[9];
    cameraLink_.t = t[10];
    WriteCameraLink(code::SET_CL_CONFIGURATION, cameraLink_, reply);
}

void Camera::GetClBaudrate(std::span<const uint8_t>, Reply& reply) {
    ResponseWriter r(code::GET_CL_BAUDRATE, 9, reply);
    r.U32(4, kCameraLinkBaudRate);
}

void Camera::GetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply) {
    if (protocol::ReadU16(t.data() + 4) != kInterfaceSelector) {
        return WriteErrorResponse(code::GET_USB_INTERFACE_PARAMS, fw::kInvalidParameters, reply);
    }
    WriteInterfaceParams(code::GET_USB_INTERFACE_PARAMS, interfaceParam_, reply);
}

void Camera::SetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply) {
    if (protocol::ReadU16(t.data() + 4) != kInterfaceSelector) {
        return WriteErrorResponse(code::SET_USB_INTERFACE_PARAMS, fw::kInvalidParameters, reply);
    }
    const uint16_t value = protocol::ReadU16(t.data() + 6);
    if (value > kPackedPixels) {
        return WriteErrorResponse(code::SET_USB_INTERFACE_PARAMS, kInterfaceParameterInvalid, reply);
    }
    interfaceParam_ = value;
    WriteInterfaceParams(code::SET_USB_INTERFACE_PARAMS, interfaceParam_, reply);
}

void Camera::RequestImage(std::span<const uint8_t>, Reply& reply) {
    StartImage(nextImage_++, reply);
    ResponseWriter r(code::REQUEST_IMAGE, protocol::kMinTelegramSize, reply);
}

void Camera::ReadImagesFromSegment(std::span<const uint8_t> t, Reply& reply) {
    const uint16_t segment = protocol::ReadU16(t.data() + 4);
    const uint32_t first = protocol::ReadU32(t.data() + 6);
    const uint32_t last = protocol::ReadU32(t.data() + 10);
    if (last < first || last - first >= kMaxImagesPerRead) {
        return WriteErrorResponse(code::READ_IMAGES_FROM_SEGMENT, fw::kInvalidParameters, reply);
    }
    for (uint64_t m = first; m <= last; ++m) StartImage(static_cast<uint32_t>(m), reply);
    ResponseWriter r(code::READ_IMAGES_FROM_SEGMENT, 15, reply);
    r.U16(4, segment);
    r.U32(6, first);
    r.U32(10, last);
}

void Camera::CancelImageTransfer(std::span<const uint8_t> t, Reply& reply) {
    images_.clear();
    ResponseWriter r(code::CANCEL_IMAGE_TRANSFER, 7, reply);
    r.U16(4, protocol::ReadU16(t.data() + 4));
}

}  // namespace camsim
