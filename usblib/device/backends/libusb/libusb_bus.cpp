#include "usblib/device/backends/libusb/libusb_bus.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "usblib/device/backends/libusb/libusb_device.h"
#include "usblib/device/backends/libusb/libusb_session.h"

namespace usbdev {

namespace {
// USB allows seven tiers of hubs below the root port.
constexpr int kMaxPortDepth = 7;
}  // namespace

LibusbBus::LibusbBus(std::unique_ptr<LibusbSession> session, std::vector<UsbId> cameraIds)
    : session_(std::move(session)), cameraIds_(std::move(cameraIds)) {}

LibusbBus::~LibusbBus() {
    // An event thread that an unload could not see end may still use libusb: the session
    // then stays to the process's end.
    if (session_ && !session_->CanEnd()) static_cast<void>(session_.release());
}

void LibusbBus::PrepareForUnload() {
    if (session_) session_->PrepareForUnload();
}

LibusbBus::CameraList::~CameraList() {
    for (auto& camera : cameras_) libusb_unref_device(camera.second);
}

LibusbBus::CameraList LibusbBus::Enumerate() {
    CameraList list;
    if (!session_) return list;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(session_->Context(), &devices);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (!IsCamera(cameraIds_, descriptor.idVendor, descriptor.idProduct)) continue;
        BusLocation location;
        location.bus = libusb_get_bus_number(devices[i]);
        std::array<uint8_t, kMaxPortDepth> ports{};
        const int depth = libusb_get_port_numbers(devices[i], ports.data(), static_cast<int>(ports.size()));
        if (depth > 0) location.ports.assign(ports.begin(), ports.begin() + depth);
        list.cameras_.emplace_back(std::move(location), libusb_ref_device(devices[i]));
    }
    if (count >= 0) libusb_free_device_list(devices, 1);
    std::sort(list.cameras_.begin(), list.cameras_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return list;
}

int LibusbBus::PresentDeviceCount() { return static_cast<int>(Enumerate().cameras_.size()); }

bool LibusbBus::IsPresent(int deviceNumber) {
    return deviceNumber >= 0 && deviceNumber < PresentDeviceCount();
}

std::unique_ptr<BackendDevice> LibusbBus::Open(int deviceNumber, std::string* whyNot) {
    CameraList list = Enumerate();
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(list.cameras_.size())) {
        if (whyNot) {
            *whyNot = "no camera " + std::to_string(deviceNumber) + " on the bus (" +
                      std::to_string(list.cameras_.size()) + " present)";
        }
        return nullptr;
    }
    return LibusbDevice::Open(*session_, list.cameras_[static_cast<std::size_t>(deviceNumber)].second, whyNot);
}

bool LibusbBus::IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) {
    const auto* opened = dynamic_cast<const LibusbDevice*>(&device);
    if (opened == nullptr || !opened->IsPresent()) return false;
    // libusb keeps one device object per device while it stays connected.
    CameraList list = Enumerate();
    return deviceNumber >= 0 && deviceNumber < static_cast<int>(list.cameras_.size()) &&
           list.cameras_[static_cast<std::size_t>(deviceNumber)].second == opened->Device();
}

std::string LibusbBus::Location(int deviceNumber) {
    CameraList list = Enumerate();
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(list.cameras_.size())) return {};
    return list.cameras_[static_cast<std::size_t>(deviceNumber)].first.Text();
}

std::string LibusbBus::NoDeviceHint() const {
    const UsbId id = BuildTimeCameraId();
    char text[160];
    std::snprintf(text, sizeof text, "looking for USB devices %04x:%04x; %s=vvvv:pppp looks for others", id.vendor,
                  id.product, kUsbIdsVariable);
    return text;
}

std::unique_ptr<UsbBus> MakeLibusbBus(std::string* error) {
    std::string idError;
    std::vector<UsbId> ids = CameraIdsFromEnvironment(&idError);
    std::string sessionError;
    std::unique_ptr<LibusbSession> session = LibusbSession::Create(&sessionError);
    if (error) *error = !idError.empty() ? idError : sessionError;
    return std::make_unique<LibusbBus>(std::move(session), std::move(ids));
}

}  // namespace usbdev
