#include "usblib/device/backends/winusb/winusb_bus.h"

#include <algorithm>
#include <cstdio>

#include "usblib/device/backends/winusb/camera_interface.h"
#include "usblib/device/backends/winusb/device_path.h"
#include "usblib/device/backends/winusb/winusb_device.h"
#include "usblib/device/backends/winusb/winusb_session.h"

namespace usbdev {

WinusbBus::WinusbBus(std::unique_ptr<WinusbSession> session, std::vector<UsbId> cameraIds)
    : session_(std::move(session)), cameraIds_(std::move(cameraIds)) {}

WinusbBus::~WinusbBus() {
    // A completion thread that an unload could not see end may still wait on the port:
    // the session then stays to the process's end.
    if (session_ && !session_->CanEnd()) static_cast<void>(session_.release());
}

void WinusbBus::PrepareForUnload() {
    if (session_) session_->PrepareForUnload();
}

std::vector<std::wstring> WinusbBus::Enumerate() {
    std::vector<std::wstring> paths;
    if (!session_) return paths;
    const WinusbSystemCalls& c = session_->Calls();
    const HDEVINFO devices =
        c.getClassDevs(&kCameraInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) return paths;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        if (!c.enumDeviceInterfaces(devices, nullptr, &kCameraInterfaceGuid, index, &item)) break;
        DWORD size = 0;
        c.getDeviceInterfaceDetail(devices, &item, nullptr, 0, &size, nullptr);
        if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        // The detail record is a header followed by the path; allocated in whole records
        // for its alignment.
        std::vector<SP_DEVICE_INTERFACE_DETAIL_DATA_W> buffer(size / sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 1);
        buffer[0].cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!c.getDeviceInterfaceDetail(devices, &item, buffer.data(), size, nullptr, nullptr)) continue;
        std::wstring path(buffer[0].DevicePath);
        const std::optional<PathIds> ids = IdsOfDevicePath(path);
        if (!ids || !IsCamera(cameraIds_, ids->vendor, ids->product)) continue;
        paths.push_back(std::move(path));
    }
    c.destroyDeviceInfoList(devices);
    std::sort(paths.begin(), paths.end(), DevicePathLess);
    return paths;
}

int WinusbBus::PresentDeviceCount() { return static_cast<int>(Enumerate().size()); }

bool WinusbBus::IsPresent(int deviceNumber) { return deviceNumber >= 0 && deviceNumber < PresentDeviceCount(); }

std::unique_ptr<BackendDevice> WinusbBus::Open(int deviceNumber, std::string* whyNot) {
    const std::vector<std::wstring> paths = Enumerate();
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(paths.size())) {
        if (whyNot) {
            *whyNot = "no camera " + std::to_string(deviceNumber) + " on the bus (" + std::to_string(paths.size()) +
                      " present)";
        }
        return nullptr;
    }
    return WinusbDevice::Open(*session_, paths[static_cast<std::size_t>(deviceNumber)], whyNot);
}

bool WinusbBus::IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) {
    const auto* opened = dynamic_cast<const WinusbDevice*>(&device);
    if (opened == nullptr || !opened->IsPresent()) return false;
    const std::vector<std::wstring> paths = Enumerate();
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(paths.size())) return false;
    const std::wstring& path = paths[static_cast<std::size_t>(deviceNumber)];
    return !DevicePathLess(path, opened->Path()) && !DevicePathLess(opened->Path(), path);
}

std::string WinusbBus::Location(int deviceNumber) {
    const std::vector<std::wstring> paths = Enumerate();
    if (deviceNumber < 0 || deviceNumber >= static_cast<int>(paths.size())) return {};
    return InstanceOfDevicePath(paths[static_cast<std::size_t>(deviceNumber)]);
}

std::string WinusbBus::NoDeviceHint() const {
    const UsbId id = BuildTimeCameraId();
    char text[240];
    std::snprintf(text, sizeof text,
                  "looking for USB devices %04x:%04x bound to WinUSB by tz3-camera.inf (interface class %s); "
                  "%s=vvvv:pppp looks for others",
                  id.vendor, id.product, kCameraInterfaceGuidText, kUsbIdsVariable);
    return text;
}

std::unique_ptr<UsbBus> MakeWinusbBus(std::string* error, const WinusbSystemCalls* calls) {
    std::string idError;
    std::vector<UsbId> ids = CameraIdsFromEnvironment(&idError);
    std::string systemError;
    if (calls == nullptr) calls = SystemWinusbCalls(&systemError);
    std::unique_ptr<WinusbSession> session;
    if (calls != nullptr) session = WinusbSession::Create(*calls, &systemError);
    if (error) *error = !idError.empty() ? idError : systemError;
    return std::make_unique<WinusbBus>(std::move(session), std::move(ids));
}

}  // namespace usbdev
