#include "tools/usbip_camera/camera_descriptors.h"

#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/emulated_camera_mark.h"

namespace usbip {
namespace {

constexpr uint8_t kStringManufacturer = 1;
constexpr uint8_t kStringProduct = 2;
constexpr uint8_t kStringSerial = 3;
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr uint16_t kUsb2 = 0x0200;
constexpr const char* kManufacturer = "VRD Utility";

void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * text.size()), kDescriptorString};
    for (char c : text) Append16(out, static_cast<uint8_t>(c));
    return out;
}

uint8_t Attributes(usbdev::EndpointType type) { return static_cast<uint8_t>(type); }

void AppendSetting(std::vector<uint8_t>& out, int setting) {
    const auto endpoints = usbdev::sim::EndpointsOfSetting(setting);
    // Entry 0 is the default control endpoint, which has no descriptor of its own.
    const auto count = static_cast<uint8_t>(endpoints.size() - 1);
    out.insert(out.end(), {9, 4, 0, static_cast<uint8_t>(setting), count, kVendorSpecificClass, 0, 0, 0});
    for (std::size_t i = 1; i < endpoints.size(); ++i) {
        const auto& e = endpoints[i];
        out.insert(out.end(), {7, 5, e.address, Attributes(e.type)});
        Append16(out, e.maxPacketSize);
        // An isochronous endpoint is served in every microframe; bulk has no interval.
        out.push_back(e.type == usbdev::EndpointType::Isochronous ? 1 : 0);
    }
}

}  // namespace

std::vector<uint8_t> CameraDescriptors::Device() const {
    std::vector<uint8_t> out{18, kDescriptorDevice};
    Append16(out, kUsb2);
    // The class is given per interface; endpoint 0 takes 64-byte packets.
    out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(usbdev::sim::kDefaultControlPacket)});
    Append16(out, id_.vendor);
    Append16(out, id_.product);
    Append16(out, kBcdDevice);
    out.insert(out.end(), {kStringManufacturer, kStringProduct, kStringSerial, 1});
    return out;
}

std::vector<uint8_t> CameraDescriptors::Configuration() const {
    std::vector<uint8_t> out{9, kDescriptorConfiguration, 0, 0, 1, kConfigurationValue, 0,
                             0x80 /* bus powered */, 250 /* 500 mA */};
    for (int setting = 0; setting <= usbdev::sim::kHighestAltSetting; ++setting) AppendSetting(out, setting);
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::vector<uint8_t> CameraDescriptors::Qualifier() const {
    std::vector<uint8_t> out{10, kDescriptorQualifier};
    Append16(out, kUsb2);
    out.insert(out.end(), {0, 0, 0, static_cast<uint8_t>(usbdev::sim::kDefaultControlPacket), 1, 0});
    return out;
}

std::optional<std::vector<uint8_t>> CameraDescriptors::String(uint8_t index) const {
    switch (index) {
        case 0: {
            std::vector<uint8_t> out{4, kDescriptorString};
            Append16(out, kLanguageEnglishUs);
            return out;
        }
        case kStringManufacturer: return StringDescriptor(kManufacturer);
        case kStringProduct: return StringDescriptor(usbdev::kEmulatedCameraProduct);
        case kStringSerial: return StringDescriptor(serial_);
        default: return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> CameraDescriptors::ForRequest(uint16_t value) const {
    const auto index = static_cast<uint8_t>(value);
    switch (value >> 8) {
        case kDescriptorDevice: return Device();
        case kDescriptorConfiguration:
            if (index != 0) return std::nullopt;
            return Configuration();
        case kDescriptorString: return String(index);
        case kDescriptorQualifier: return Qualifier();
        default: return std::nullopt;
    }
}

}  // namespace usbip
