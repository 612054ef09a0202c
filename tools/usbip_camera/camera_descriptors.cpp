#include "tools/usbip_camera/camera_descriptors.h"

#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/emulated_camera_mark.h"

namespace usbip {
namespace {

using namespace usbdev::sim;

constexpr uint8_t kQualifierDescriptorType = 6;
constexpr StringIndexes kStrings{1, 2, 3};
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr const char* kManufacturer = "VRD Utility";

std::vector<uint8_t> StringDescriptor(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * units.size()), kStringDescriptorType};
    for (uint16_t unit : units) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

std::vector<uint8_t> StringDescriptor(const std::string& text) {
    return StringDescriptor(std::vector<uint16_t>(text.begin(), text.end()));
}

}  // namespace

std::vector<uint8_t> CameraDescriptors::Device() const { return DeviceDescriptor(id_, kStrings); }

std::vector<uint8_t> CameraDescriptors::Qualifier() const {
    // What the device would be at full speed: the same, a high-speed device says.
    const std::vector<uint8_t> device = Device();
    return {10, kQualifierDescriptorType, device[2], device[3], device[4], device[5], device[6], device[7],
            device[17], 0};
}

std::optional<std::vector<uint8_t>> CameraDescriptors::String(uint8_t index) const {
    if (index == 0) return StringDescriptor(std::vector<uint16_t>{kLanguageEnglishUs});
    if (index == kStrings.manufacturer) return StringDescriptor(kManufacturer);
    if (index == kStrings.product) return StringDescriptor(usbdev::kEmulatedCameraProduct);
    if (index == kStrings.serialNumber) return StringDescriptor(serial_);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> CameraDescriptors::ForRequest(uint16_t value) const {
    const auto index = static_cast<uint8_t>(value);
    switch (value >> 8) {
        case kDeviceDescriptorType: return Device();
        case kConfigurationDescriptorType:
            if (index != 0) return std::nullopt;
            return ConfigurationDescriptor();
        case kStringDescriptorType: return String(index);
        case kQualifierDescriptorType: return Qualifier();
        default: return std::nullopt;
    }
}

}  // namespace usbip
