#include "usblib/device/backends/winusb/interface_settings.h"

namespace usbdev {

namespace {
constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kEndpointDescriptor = 0x05;

// Bytes per (micro)frame: high-bandwidth isochronous endpoints carry up to three
// transactions of the base size.
uint16_t MaxPacketOf(uint16_t wMaxPacketSize, EndpointType type) {
    const uint16_t base = wMaxPacketSize & 0x07FF;
    if (type != EndpointType::Isochronous) return base;
    return static_cast<uint16_t>(base * (1 + ((wMaxPacketSize >> 11) & 0x3)));
}
}  // namespace

std::vector<std::vector<EndpointDescriptor>> InterfaceSettingsOf(std::span<const uint8_t> configuration) {
    std::vector<std::vector<EndpointDescriptor>> settings;
    int firstInterface = -1;
    bool inFirstInterface = false;
    std::size_t at = 0;
    while (at + 2 <= configuration.size()) {
        const uint8_t length = configuration[at];
        const uint8_t type = configuration[at + 1];
        if (length < 2 || at + length > configuration.size()) return {};
        const std::span<const uint8_t> d = configuration.subspan(at, length);
        if (type == kInterfaceDescriptor && length >= 9) {
            const int number = d[2];
            if (firstInterface < 0) firstInterface = number;
            inFirstInterface = number == firstInterface;
            // Alternate settings are numbered 0, 1, ... in the order they are listed.
            if (inFirstInterface && d[3] == settings.size()) settings.emplace_back();
        } else if (type == kEndpointDescriptor && length >= 7 && inFirstInterface && !settings.empty()) {
            const auto endpointType = static_cast<EndpointType>(d[3] & 0x03);
            const uint16_t wMaxPacketSize = static_cast<uint16_t>(d[4] | (d[5] << 8));
            settings.back().push_back({d[2], endpointType, MaxPacketOf(wMaxPacketSize, endpointType)});
        }
        at += length;
    }
    return settings;
}

}  // namespace usbdev
