#include "usblib/image/image_commands.h"

#include <array>
#include <cstddef>

#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

struct TelegramShape {
    uint16_t code;
    uint8_t size;
    uint8_t responseLength;
};

// The library's image and USB-interface telegrams.
constexpr TelegramShape kRequestImage{protocol::code::REQUEST_IMAGE, 5, 5};
constexpr TelegramShape kReadImagesFromSegment{protocol::code::READ_IMAGES_FROM_SEGMENT, 15, 15};
constexpr TelegramShape kCancelImageTransfer{protocol::code::CANCEL_IMAGE_TRANSFER, 7, 7};
constexpr TelegramShape kUsbInterfaceQuery{protocol::code::GET_USB_INTERFACE_PARAMS, 7, 13};
constexpr TelegramShape kUsbInterfaceSetting{protocol::code::SET_USB_INTERFACE_PARAMS, 13, 13};

// Byte 4 of both USB-interface telegrams selects the USB interface parameter set.
constexpr uint16_t kUsbInterfaceSelector = 3;

struct Telegram {
    explicit Telegram(const TelegramShape& shape) : shape_(shape) {
        protocol::WriteU16(bytes.data(), shape.code);
        protocol::WriteU16(bytes.data() + 2, shape.size);
    }
    uint32_t Send(void* handle) {
        return Control_Command(handle, bytes.data(), shape_.size, response.data(), shape_.responseLength);
    }

    std::array<uint8_t, 16> bytes{};
    std::array<uint8_t, 16> response{};

private:
    TelegramShape shape_;
};

}  // namespace

uint32_t Send_Request_Image(void* handle) { return Telegram(kRequestImage).Send(handle); }

uint32_t AskForImage(void* handle, uint32_t segment, uint32_t first) {
    return first == 0 ? Send_Request_Image(handle) : Send_Read_Images_from_Segment(handle, segment, first, first);
}

uint32_t Send_Read_Images_from_Segment(void* handle, uint32_t segment, uint32_t first, uint32_t last) {
    Telegram telegram(kReadImagesFromSegment);
    protocol::WriteU16(telegram.bytes.data() + 4, static_cast<uint16_t>(segment));
    protocol::WriteU32(telegram.bytes.data() + 6, first);
    protocol::WriteU32(telegram.bytes.data() + 10, last);
    const uint32_t result = telegram.Send(handle);
    if (result != 0) {
        LogMessage(kLogError, handle, "Send_Read_Images_from_Segment: err 0x%x, com 0x%x", result,
                   kReadImagesFromSegment.code);
    }
    return result;
}

uint32_t Send_Cancel_Image(void* handle) {
    const uint32_t result = Telegram(kCancelImageTransfer).Send(handle);
    if (result != 0)
        LogMessage(kLogError, handle, "Send_Cancel_Image: err 0x%x, com 0x%x", result, kCancelImageTransfer.code);
    return result;
}

uint32_t Get_USB_Interface_Params(void* handle, uint32_t* value) {
    Telegram telegram(kUsbInterfaceQuery);
    protocol::WriteU16(telegram.bytes.data() + 4, kUsbInterfaceSelector);
    const uint32_t result = telegram.Send(handle);
    if (result != 0) {
        LogMessage(kLogError, handle, "Get_USB_Interface_Params: err 0x%x, com 0x%x", result, kUsbInterfaceQuery.code);
        return result;
    }
    if (protocol::ReadU16(telegram.response.data() + 4) != kUsbInterfaceSelector) {
        return protocol::usb::kInterfaceSelectorWrong;
    }
    if (value != nullptr) *value = protocol::ReadU16(telegram.response.data() + 6);
    return 0;
}

uint32_t Set_USB_Interface_Params(void* handle, uint16_t value) {
    Telegram telegram(kUsbInterfaceSetting);
    protocol::WriteU16(telegram.bytes.data() + 4, kUsbInterfaceSelector);
    protocol::WriteU16(telegram.bytes.data() + 6, value);
    return telegram.Send(handle);
}

}  // namespace tz3usb
