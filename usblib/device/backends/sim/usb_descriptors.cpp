#include "usblib/device/backends/sim/usb_descriptors.h"

#include "usblib/device/backends/sim/endpoint_layout.h"

namespace usbdev::sim {
namespace {

constexpr uint16_t kUsb2 = 0x0200;

void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendSetting(std::vector<uint8_t>& out, int setting) {
    // Entry 0 is the default control endpoint, which has no descriptor of its own.
    const auto endpoints = EndpointsOfSetting(setting).subspan(1);
    out.insert(out.end(), {9, 4, 0, static_cast<uint8_t>(setting), static_cast<uint8_t>(endpoints.size()),
                           kVendorSpecificClass, 0, 0, 0});
    for (const EndpointDescriptor& e : endpoints) {
        out.insert(out.end(), {7, 5, e.address, static_cast<uint8_t>(e.type)});
        Append16(out, e.maxPacketSize);
        // An isochronous endpoint is served in every microframe; bulk has no interval.
        out.push_back(e.type == EndpointType::Isochronous ? 1 : 0);
    }
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(UsbId id, StringIndexes strings) {
    std::vector<uint8_t> out{18, kDeviceDescriptorType};
    Append16(out, kUsb2);
    // The class is given per interface.
    out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(kDefaultControlPacket)});
    Append16(out, id.vendor);
    Append16(out, id.product);
    Append16(out, kBcdDevice);
    out.insert(out.end(), {strings.manufacturer, strings.product, strings.serialNumber, 1});
    return out;
}

std::vector<uint8_t> ConfigurationDescriptor() {
    std::vector<uint8_t> out{9, kConfigurationDescriptorType, 0, 0, 1, kConfigurationValue, 0,
                             0x80 /* bus powered */, 250 /* 500 mA */};
    for (int setting = 0; setting <= kHighestAltSetting; ++setting) AppendSetting(out, setting);
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

}  // namespace usbdev::sim
