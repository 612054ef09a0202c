#pragma once
// Which USB devices are cameras: vendor and product identifiers fixed at build time,
// replaced at run time by TZ3_USB_IDS=vvvv:pppp[,vvvv:pppp...] (hexadecimal), so a
// technician can reach a camera whose identifiers differ from the build's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usbdev {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

inline constexpr const char* kUsbIdsVariable = "TZ3_USB_IDS";

// The identifiers this build was configured with.
UsbId BuildTimeCameraId();

// Parses "vvvv:pppp[,vvvv:pppp...]"; nothing (and the reason in `error`) when any item
// is not two hexadecimal numbers of up to four digits.
std::optional<std::vector<UsbId>> ParseUsbIds(std::string_view text, std::string* error = nullptr);

// TZ3_USB_IDS when set, else the build-time identifiers. A bad TZ3_USB_IDS gives no
// identifiers at all (no device is taken for a camera) and the reason in `error`.
std::vector<UsbId> CameraIdsFromEnvironment(std::string* error = nullptr);

bool IsCamera(const std::vector<UsbId>& ids, uint16_t vendor, uint16_t product);

}  // namespace usbdev
