#include "tests/usblib/usb_camera/camera_descriptors.h"

#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/backends/sim/usb_descriptors.h"

namespace usb_camera {

namespace layout = usbdev::sim;

std::vector<std::vector<EndpointInfo>> CameraEndpointSettings() {
    std::vector<std::vector<EndpointInfo>> settings;
    for (int s = 0; s <= layout::kHighestAltSetting; ++s) {
        std::vector<EndpointInfo> endpoints;
        for (const usbdev::EndpointDescriptor& e : layout::EndpointsOfSetting(s).subspan(1)) {
            endpoints.push_back({e.address, static_cast<uint8_t>(e.type), e.maxPacketSize});
        }
        settings.push_back(std::move(endpoints));
    }
    return settings;
}

std::vector<uint8_t> CameraDescriptors(uint16_t vendor, uint16_t product) {
    // Without strings: the usbfs and WinUSB stand-ins answer only the standard descriptors.
    std::vector<uint8_t> d = layout::DeviceDescriptor({vendor, product});
    const std::vector<uint8_t> config = layout::ConfigurationDescriptor();
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

}  // namespace usb_camera
