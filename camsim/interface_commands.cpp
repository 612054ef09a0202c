// The camera-link, USB interface and image telegrams.
#include "camsim/camera.h"
#include "camsim/telegram_response.h"
#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"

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
    const protocol::ClConfiguration wire{config.clock, config.l, config.d, config.t};
    SealAnswer(reply, protocol::BuildClConfiguration(AnswerRoom(reply), protocol::ResponseCodeFor(command), wire));
}

void WriteInterfaceParams(uint16_t command, uint16_t value, Reply& reply) {
    const protocol::UsbInterfaceParams params{protocol::kUsbInterfaceSelector, value};
    SealAnswer(reply, protocol::BuildUsbInterfaceParams(AnswerRoom(reply), protocol::ResponseCodeFor(command), params));
}

// The command's size has been checked against its layout before it gets here.
bool SelectsTheInterfaceParameter(std::span<const uint8_t> t) {
    return protocol::ReadUsbInterfaceSelector(t) == protocol::kUsbInterfaceSelector;
}
}  // namespace

void Camera::GetClConfiguration(std::span<const uint8_t>, Reply& reply) {
    WriteCameraLink(code::GET_CL_CONFIGURATION, cameraLink_, reply);
}

void Camera::SetClConfiguration(std::span<const uint8_t> t, Reply& reply) {
    const protocol::ClConfiguration wanted = protocol::ReadClConfiguration(t).value();
    cameraLink_ = CameraLinkConfig{wanted.F, wanted.L, wanted.D, wanted.T};
    WriteCameraLink(code::SET_CL_CONFIGURATION, cameraLink_, reply);
}

void Camera::GetClBaudrate(std::span<const uint8_t>, Reply& reply) {
    SealAnswer(reply, protocol::BuildClBaudrateAnswer(AnswerRoom(reply), kCameraLinkBaudRate));
}

void Camera::GetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply) {
    if (!SelectsTheInterfaceParameter(t)) {
        return WriteErrorResponse(code::GET_USB_INTERFACE_PARAMS, fw::kInvalidParameters, reply);
    }
    WriteInterfaceParams(code::GET_USB_INTERFACE_PARAMS, interfaceParam_, reply);
}

void Camera::SetUsbInterfaceParams(std::span<const uint8_t> t, Reply& reply) {
    if (!SelectsTheInterfaceParameter(t)) {
        return WriteErrorResponse(code::SET_USB_INTERFACE_PARAMS, fw::kInvalidParameters, reply);
    }
    const uint16_t value = protocol::ReadUsbInterfaceParams(t).value().value;
    if (value > kPackedPixels) {
        return WriteErrorResponse(code::SET_USB_INTERFACE_PARAMS, kInterfaceParameterInvalid, reply);
    }
    interfaceParam_ = value;
    WriteInterfaceParams(code::SET_USB_INTERFACE_PARAMS, interfaceParam_, reply);
}

void Camera::RequestImage(std::span<const uint8_t>, Reply& reply) {
    StartImage(nextImage_++, reply);
    SealAnswer(reply, protocol::BuildShortTelegram(AnswerRoom(reply), protocol::ResponseCodeFor(code::REQUEST_IMAGE)));
}

void Camera::ReadImagesFromSegment(std::span<const uint8_t> t, Reply& reply) {
    const protocol::SegmentImages asked = protocol::ReadSegmentImages(t).value();
    if (asked.last < asked.first || asked.last - asked.first >= kMaxImagesPerRead) {
        return WriteErrorResponse(code::READ_IMAGES_FROM_SEGMENT, fw::kInvalidParameters, reply);
    }
    for (uint64_t m = asked.first; m <= asked.last; ++m) StartImage(static_cast<uint32_t>(m), reply);
    SealAnswer(reply, protocol::BuildReadImagesFromSegment(
                          AnswerRoom(reply), protocol::ResponseCodeFor(code::READ_IMAGES_FROM_SEGMENT), asked));
}

void Camera::CancelImageTransfer(std::span<const uint8_t> t, Reply& reply) {
    images_.clear();
    SealAnswer(reply, protocol::BuildCancelImageTransfer(AnswerRoom(reply),
                                                         protocol::ResponseCodeFor(code::CANCEL_IMAGE_TRANSFER),
                                                         protocol::ReadCancelWord(t).value()));
}

}  // namespace camsim
