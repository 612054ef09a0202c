// TZ3_USB_IDS values: a list of vendor:product pairs in hexadecimal.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usblib/device/backends/camera_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto ids = usbdev::ParseUsbIds(text, &error);
    if (!ids) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (ids->empty()) std::abort();  // a value that parses names at least one camera
    for (const usbdev::UsbId& id : *ids) {
        if (!usbdev::IsCamera(*ids, id.vendor, id.product)) std::abort();
    }
    return 0;
}
