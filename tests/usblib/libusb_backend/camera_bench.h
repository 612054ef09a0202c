#pragma once
// A bench of emulated cameras on the umockdev testbed, as the tests plug them in: each
// camera model behind its usbfs device, leaving the bus when it reboots (or an unplug
// fault hits) and coming back after its time off with a new device number.
#include <memory>
#include <string>
#include <vector>

#include "camsim/settings.h"
#include "tests/usblib/usb_camera/camera_function.h"
#include "tests/usblib/libusb_backend/usb_testbed.h"

namespace usbfs_test {

using usb_camera::CameraFunction;

struct CameraPlug {
    std::string port = "1";
    bool highSpeed = true;
    uint16_t vendor = 0;   // 0: the build's camera identifiers
    uint16_t product = 0;
};

class CameraBench {
public:
    CameraBench() = default;
    // Plugs in a camera; returns its plug index (also its index in Camera()).
    int Plug(const camsim::Settings& settings, const CameraPlug& plug = {});

    UsbTestbed& Testbed() { return *testbed_; }
    CameraFunction& Camera(int index) { return *cameras_.at(static_cast<std::size_t>(index)); }

private:
    // The cameras outlive the testbed: its keeper thread and umockdev's worker call them
    // until the testbed is gone.
    std::vector<std::unique_ptr<CameraFunction>> cameras_;
    std::unique_ptr<UsbTestbed> testbed_ = std::make_unique<UsbTestbed>();
};

}  // namespace usbfs_test
