// The contents of the library's settings file, from which it takes its logging mask.
#include <cstdint>
#include <string_view>

#include "usblib/log/library_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tz3usb::ParseLoggingMask(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
