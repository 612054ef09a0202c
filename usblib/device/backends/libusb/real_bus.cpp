#include "usblib/device/real_bus.h"

#include <cstdio>

#include "usblib/device/backends/libusb/camera_ids.h"
#include "usblib/device/backends/libusb/libusb_bus.h"

namespace usbdev {

std::unique_ptr<UsbBus> MakeRealBus(std::string* error) { return MakeLibusbBus(error); }

std::string RealBusLocation(UsbBus& bus, int deviceNumber) {
    auto* realBus = dynamic_cast<LibusbBus*>(&bus);
    return realBus != nullptr ? realBus->BusPath(deviceNumber) : std::string();
}

std::string NoRealCameraHint(const UsbBus& bus) {
    if (bus.Name() != "libusb") return {};
    const UsbId id = BuildTimeCameraId();
    char text[160];
    std::snprintf(text, sizeof text, " (looking for USB devices %04x:%04x; %s=vvvv:pppp looks for others)",
                  id.vendor, id.product, kUsbIdsVariable);
    return text;
}

}  // namespace usbdev
