#pragma once
// Real USB through WinUSB: the cameras are the devices that the camera's INF binds to
// WinUSB (their interface class, camera_interface.h) and whose paths carry the camera's
// vendor and product identifiers (camera_ids.h). They are numbered in the order of
// their device paths, which name the serial number or the hub port, so a camera keeps
// its number while it stays in its socket; and looked up afresh on every count and
// open, so a camera that rebooted is found again. This backend knows USB, never the
// camera behind it.
#include <memory>
#include <string>
#include <vector>

#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/backends/winusb/winusb_system_calls.h"
#include "usblib/device/usb_bus.h"

namespace usbdev {

class WinusbSession;

class WinusbBus final : public UsbBus {
public:
    // `session` may be null (no WinUSB): the bus then has no cameras.
    WinusbBus(std::unique_ptr<WinusbSession> session, std::vector<UsbId> cameraIds);
    ~WinusbBus() override;

    int PresentDeviceCount() override;
    bool IsPresent(int deviceNumber) override;
    std::unique_ptr<BackendDevice> Open(int deviceNumber, std::string* whyNot = nullptr) override;
    bool IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) override;
    std::string Name() const override { return "WinUSB"; }
    // The device instance ("USB\VID_04B4&PID_1004\5&1B2C&0&2"); empty when camera n is
    // absent.
    std::string Location(int deviceNumber) override;
    std::string NoDeviceHint() const override;
    void PrepareForUnload() override;

private:
    // Paths of the present cameras in device-number order.
    std::vector<std::wstring> Enumerate();

    std::unique_ptr<WinusbSession> session_;
    std::vector<UsbId> cameraIds_;
};

// The bus over `calls` (the system's when null) with the identifiers from TZ3_USB_IDS or
// the build; a bad TZ3_USB_IDS or a system without WinUSB leaves it without cameras and
// says why in `error`.
std::unique_ptr<UsbBus> MakeWinusbBus(std::string* error = nullptr, const WinusbSystemCalls* calls = nullptr);

}  // namespace usbdev
