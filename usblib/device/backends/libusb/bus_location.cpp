#include "usblib/device/backends/libusb/bus_location.h"

namespace usbdev {

std::string BusLocation::Text() const {
    std::string text = std::to_string(bus) + "-";
    if (ports.empty()) return text + "0";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(ports[i]);
    }
    return text;
}

}  // namespace usbdev
