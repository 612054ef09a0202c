#include "tests/usblib/usb_camera/camera_descriptors.h"

#include "usblib/device/backends/sim/endpoint_layout.h"

namespace usb_camera {

namespace layout = usbdev::sim;

namespace {
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
}  // namespace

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
    std::vector<uint8_t> d = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, layout::kDefaultControlPacket};
    PutU16(d, vendor);
    PutU16(d, product);
    PutU16(d, 0x0100);          // bcdDevice
    d.insert(d.end(), {0, 0, 0, 1});  // no strings, one configuration

    std::vector<uint8_t> config = {9, 0x02, 0, 0, 1, 1, 0, 0x80, 50};
    const auto settings = CameraEndpointSettings();
    for (std::size_t s = 0; s < settings.size(); ++s) {
        config.insert(config.end(), {9, 0x04, 0, static_cast<uint8_t>(s), static_cast<uint8_t>(settings[s].size()),
                                     0xFF, 0x00, 0x00, 0});
        for (const EndpointInfo& e : settings[s]) {
            config.insert(config.end(), {7, 0x05, e.address, e.type});
            PutU16(config, e.maxPacket);
            config.push_back(e.type == 1 ? 1 : 0);  // isochronous: every microframe
        }
    }
    config[2] = static_cast<uint8_t>(config.size());
    config[3] = static_cast<uint8_t>(config.size() >> 8);
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

}  // namespace usb_camera
