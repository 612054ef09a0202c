#include "usblib/device/backends/camera_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace usbdev {

namespace {

std::optional<uint16_t> ParseHex16(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

UsbId BuildTimeCameraId() { return {TZ3_USB_VENDOR_ID, TZ3_USB_PRODUCT_ID}; }

std::optional<std::vector<UsbId>> ParseUsbIds(std::string_view text, std::string* error) {
    std::vector<UsbId> ids;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        const std::size_t colon = item.find(':');
        std::optional<uint16_t> vendor;
        std::optional<uint16_t> product;
        if (colon != std::string_view::npos) {
            vendor = ParseHex16(item.substr(0, colon));
            product = ParseHex16(item.substr(colon + 1));
        }
        if (!vendor || !product) {
            if (error) {
                *error = std::string(kUsbIdsVariable) + ": \"" + std::string(item) +
                         "\" is not vvvv:pppp (hexadecimal vendor and product identifiers)";
            }
            return std::nullopt;
        }
        ids.push_back({*vendor, *product});
        if (comma == std::string_view::npos) return ids;
        text.remove_prefix(comma + 1);
    }
}

std::vector<UsbId> CameraIdsFromEnvironment(std::string* error) {
    const char* value = std::getenv(kUsbIdsVariable);
    if (value == nullptr) return {BuildTimeCameraId()};
    return ParseUsbIds(value, error).value_or(std::vector<UsbId>{});
}

bool IsCamera(const std::vector<UsbId>& ids, uint16_t vendor, uint16_t product) {
    return std::find(ids.begin(), ids.end(), UsbId{vendor, product}) != ids.end();
}

}  // namespace usbdev
