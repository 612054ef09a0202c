/*
 * Builds and sends the library's own telegrams through Control_Command. Each function fills a
 * fresh 16-byte Telegram with a protocol builder, using the code from its TelegramUse. It then
 * sends the size the builder returned, giving the answer the room that TelegramUse names.
 * AskForImage chooses between a new-image request and a single-image segment read.
 * Get_USB_Interface_Params checks the answer's selector before handing its value out.
 */
#include "usblib/image/image_commands.h"

#include <array>
#include <cstddef>

#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

// A telegram of the library's own: its code and the room its answer gets. The
// layouts are the protocol's.
struct TelegramUse {
    uint16_t code;
    uint32_t answerRoom;
};
constexpr TelegramUse kRequestImage{protocol::code::REQUEST_IMAGE, protocol::kShortTelegramSize};
constexpr TelegramUse kReadImagesFromSegment{protocol::code::READ_IMAGES_FROM_SEGMENT,
                                             protocol::kReadImagesFromSegmentSize};
constexpr TelegramUse kCancelImageTransfer{protocol::code::CANCEL_IMAGE_TRANSFER, protocol::kCancelImageTransferSize};
constexpr TelegramUse kUsbInterfaceQuery{protocol::code::GET_USB_INTERFACE_PARAMS, protocol::kUsbInterfaceParamsSize};
constexpr TelegramUse kUsbInterfaceSetting{protocol::code::SET_USB_INTERFACE_PARAMS,
                                           protocol::kUsbInterfaceParamsSize};

// Room for the largest of these telegrams and answers.
struct Telegram {
    explicit Telegram(const TelegramUse& use) : use_(use) {}
    // Sends the `size` bytes a protocol builder wrote into `bytes`.
    uint32_t Send(void* handle, std::size_t size) {
        // The answer's room passed on is use_.answerRoom, not response.size(), so every
        // TelegramUse's answerRoom must fit in the 16 bytes of response.
        return Control_Command(handle, bytes.data(), static_cast<uint32_t>(size), response.data(), use_.answerRoom);
    }

    // Both arrays start zero-filled, so bytes a builder does not write go out as zeros.
    std::array<uint8_t, 16> bytes{};
    std::array<uint8_t, 16> response{};

private:
    TelegramUse use_;
};

}  // namespace

uint32_t Send_Request_Image(void* handle) {
    Telegram telegram(kRequestImage);
    return telegram.Send(handle, protocol::BuildShortTelegram(telegram.bytes, kRequestImage.code));
}

uint32_t AskForImage(void* handle, uint32_t segment, uint32_t first) {
    // Only one image is ever asked for from a segment: first serves as both ends, matching
    // SetImageBuffer, which accepts a nonzero first only when it equals last.
    return first == 0 ? Send_Request_Image(handle) : Send_Read_Images_from_Segment(handle, segment, first, first);
}

uint32_t Send_Read_Images_from_Segment(void* handle, uint32_t segment, uint32_t first, uint32_t last) {
    Telegram telegram(kReadImagesFromSegment);
    // The segment is narrowed to 16 bits, so for example 0x10002 goes out as segment 2.
    const protocol::SegmentImages images{static_cast<uint16_t>(segment), first, last};
    const uint32_t result =
        telegram.Send(handle, protocol::BuildReadImagesFromSegment(telegram.bytes, kReadImagesFromSegment.code, images));
    // Only a failure is logged; Send_Request_Image and Set_USB_Interface_Params log nothing of
    // their own.
    if (result != 0) {
        LogMessage(kLogError, handle, "Send_Read_Images_from_Segment: err 0x%x, com 0x%x", result,
                   kReadImagesFromSegment.code);
    }
    return result;
}

uint32_t Send_Cancel_Image(void* handle) {
    Telegram telegram(kCancelImageTransfer);
    const uint32_t result =
        telegram.Send(handle, protocol::BuildCancelImageTransfer(telegram.bytes, kCancelImageTransfer.code));
    if (result != 0)
        LogMessage(kLogError, handle, "Send_Cancel_Image: err 0x%x, com 0x%x", result, kCancelImageTransfer.code);
    return result;
}

uint32_t Get_USB_Interface_Params(void* handle, uint32_t* value) {
    Telegram telegram(kUsbInterfaceQuery);
    const uint32_t result = telegram.Send(handle, protocol::BuildUsbInterfaceQuery(telegram.bytes));
    if (result != 0) {
        LogMessage(kLogError, handle, "Get_USB_Interface_Params: err 0x%x, com 0x%x", result, kUsbInterfaceQuery.code);
        return result;
    }
    // An answer ReadUsbInterfaceParams cannot read falls back to a value-initialised
    // UsbInterfaceParams, so the selector check below decides the result.
    const protocol::UsbInterfaceParams answer =
        protocol::ReadUsbInterfaceParams(telegram.response).value_or(protocol::UsbInterfaceParams{});
    if (answer.selector != protocol::kUsbInterfaceSelector) return protocol::usb::kInterfaceSelectorWrong;
    // The value is written only on success, and a null pointer lets a caller just check that the
    // camera answers.
    if (value != nullptr) *value = answer.value;
    return 0;
}

uint32_t Set_USB_Interface_Params(void* handle, uint16_t value) {
    Telegram telegram(kUsbInterfaceSetting);
    // The setting carries the same selector the getter expects to find in the answer.
    const protocol::UsbInterfaceParams setting{protocol::kUsbInterfaceSelector, value};
    return telegram.Send(handle, protocol::BuildUsbInterfaceParams(telegram.bytes, kUsbInterfaceSetting.code, setting));
}

}  // namespace tz3usb
