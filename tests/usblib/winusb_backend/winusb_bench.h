#pragma once
// The WinUSB backend's bench for the backend contract: cameras in the stand-in of the
// system, each at an instance of its hub ("5&1b2c&0&<port>"), which the backend names
// "USB\VID_vvvv&PID_pppp\<instance>" with the instance in capitals.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camsim/settings.h"
#include "tests/usblib/usb_camera/camera_descriptors.h"
#include "tests/usblib/usb_camera/camera_function.h"
#include "tests/usblib/winusb_backend/fake_winusb_system.h"
#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/sim/usb_descriptors.h"
#include "usblib/device/backends/winusb/winusb_bus.h"
#include "usblib/device/backends/winusb/winusb_device.h"

namespace winusb_test {

class WinusbBench {
public:
    using Place = std::wstring;
    struct NumberingPlaces {
        Place stranger, second, first;
    };

    static Place On(int port) { return L"5&1b2c&0&" + std::to_wstring(port); }
    static NumberingPlaces Numbering() { return {On(1), On(4), On(2)}; }
    static std::string LocationText(const Place& place, uint16_t vendor, uint16_t product) {
        char text[96];
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X\\", vendor, product);
        std::string location = text;
        for (wchar_t c : place) location += static_cast<char>(c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c);
        return location;
    }

    // A camera, or with other identifiers a device bound to the camera's interface class;
    // a camera that reboots is off the bus for its reboot time.
    int Plug(const camsim::Settings& settings, const Place& place, bool highSpeed, uint16_t vendor, uint16_t product) {
        const usbdev::UsbId build = usbdev::BuildTimeCameraId();
        vendor = vendor != 0 ? vendor : build.vendor;
        product = product != 0 ? product : build.product;
        return PlugWith(settings, place, highSpeed, {vendor, product}, usb_camera::CameraDescriptors(vendor, product));
    }
    // A camera whose device descriptor names product string `index` (0: none); the
    // string is `text`, or a stall where it is null.
    int PlugWithProductString(const camsim::Settings& settings, const Place& place, uint8_t index, const char* text) {
        const usbdev::UsbId id = usbdev::BuildTimeCameraId();
        std::vector<uint8_t> descriptors = usbdev::sim::DeviceDescriptor(id, {0, index, 0});
        const std::vector<uint8_t> configuration = usbdev::sim::ConfigurationDescriptor();
        descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
        const int plug = PlugWith(settings, place, true, id, std::move(descriptors));
        if (text != nullptr) system_.SetStrings(plug, {{index, text}});
        return plug;
    }
    int PlugWith(const camsim::Settings& settings, const Place& place, bool highSpeed, usbdev::UsbId id,
                 std::vector<uint8_t> descriptors) {
        cameras_.push_back(std::make_unique<usb_camera::CameraFunction>(0, settings));
        usb_camera::CameraFunction& camera = *cameras_.back();
        const int index = system_.Plug({place, id.vendor, id.product, highSpeed}, std::move(descriptors), camera);
        camera.SetLeftBusHandler([this, index, offMs = settings.RebootMs(), &camera] {
            system_.UnplugForAWhile(index, offMs, [&camera] { camera.ComeBack(); });
        });
        return index;
    }
    usb_camera::CameraFunction& Camera(int plug) { return *cameras_.at(static_cast<std::size_t>(plug)); }
    void Unplug(int plug) { system_.Unplug(plug); }
    void Replug(int plug) { system_.Replug(plug); }
    void Settle() {}

    std::unique_ptr<usbdev::UsbBus> MakeBus(std::string* error) {
        return usbdev::MakeWinusbBus(error, &system_.Calls());
    }
    static void SetIdsVariable(const char* value) { _putenv_s(usbdev::kUsbIdsVariable, value); }  // "" removes it

    int CancelCount() const { return system_.CancelCount(); }
    std::size_t PendingCount() const { return system_.PendingCount(); }
    int ResetPipeCount(uint8_t endpoint) const { return system_.ResetPipeCount(0, endpoint); }
    // One WinUSB abort for the endpoint, whatever number of transfers it ends.
    bool AbortReachedTheSystem(uint8_t endpoint, int) const { return system_.AbortPipeCount(0, endpoint) == 1; }
    uint32_t LargestPiece() const { return system_.LargestRead(); }
    static constexpr uint32_t kOwnPieceLimit = usbdev::kMaxWinusbPieceBytes;
    std::optional<int> ObjectsOpen() const { return system_.OpenObjects(); }
    // The bus's completion port.
    static constexpr int kObjectsOfTheBus = 1;

    FakeWinusbSystem& System() { return system_; }

private:
    // The cameras outlive the stand-in, whose server thread calls them.
    std::vector<std::unique_ptr<usb_camera::CameraFunction>> cameras_;
    FakeWinusbSystem system_;
};

}  // namespace winusb_test
