#include "programmer/access/device_access_reason.h"

#include <memory>

#include "programmer/library_binding/emulated_camera.h"
#include "usblib/device/usb_bus.h"

namespace vrdmon {

std::string DeviceAccessReason(uint32_t deviceNumber) {
    if (CamerasAreEmulated()) return {};
    std::string busError;
    const std::unique_ptr<usbdev::UsbBus> bus = usbdev::MakeBusFromEnvironment(&busError);
    if (bus->PresentDeviceCount() == 0) {
        std::string why = "no camera on the " + bus->Name() + " bus";
        if (!busError.empty()) return why + " (" + busError + ")";
        const std::string hint = bus->NoDeviceHint();
        return hint.empty() ? why : why + " (" + hint + ")";
    }
    std::string why;
    if (bus->Open(static_cast<int>(deviceNumber), &why) != nullptr) return {};
    return why;
}

}  // namespace vrdmon
