#pragma once
// Real USB through libusb-1.0: the cameras are the devices with the camera's vendor and
// product identifiers (camera_ids.h), numbered in the order of their bus locations and
// looked up afresh on every count and open, so a camera that rebooted is found again.
// This backend knows USB, never the camera behind it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libusb.h>

#include "usblib/device/backends/libusb/bus_location.h"
#include "usblib/device/backends/camera_ids.h"
#include "usblib/device/usb_bus.h"

namespace usbdev {

class LibusbSession;

class LibusbBus final : public UsbBus {
public:
    // `session` may be null (libusb did not start): the bus then has no cameras.
    LibusbBus(std::unique_ptr<LibusbSession> session, std::vector<UsbId> cameraIds);
    ~LibusbBus() override;

    int PresentDeviceCount() override;
    bool IsPresent(int deviceNumber) override;
    std::unique_ptr<BackendDevice> Open(int deviceNumber, std::string* whyNot = nullptr) override;
    bool IsDeviceNumberOf(const BackendDevice& device, int deviceNumber) override;
    std::string Name() const override { return "libusb"; }
    // The bus path ("1-4.2"); empty when camera n is absent.
    std::string Location(int deviceNumber) override;
    // The build's identifiers and the variable that names others.
    std::string NoDeviceHint() const override;
    void PrepareForUnload() override;

private:
    // The present cameras in device-number order; holds a reference on each device.
    class CameraList {
    public:
        CameraList() = default;
        CameraList(CameraList&& other) noexcept : cameras_(std::exchange(other.cameras_, {})) {}
        CameraList& operator=(CameraList&&) = delete;
        ~CameraList();
        std::vector<std::pair<BusLocation, libusb_device*>> cameras_;
    };
    CameraList Enumerate();

    std::unique_ptr<LibusbSession> session_;
    std::vector<UsbId> cameraIds_;
};

// The real bus for this process with the identifiers from TZ3_USB_IDS or the build;
// a bad TZ3_USB_IDS or a libusb that cannot start leaves it without cameras and says
// why in `error`.
std::unique_ptr<UsbBus> MakeLibusbBus(std::string* error = nullptr);

}  // namespace usbdev
