#include "tests/usblib/libusb_backend/camera_bench.h"

#include "tests/usblib/usb_camera/camera_descriptors.h"
#include "usblib/device/backends/camera_ids.h"

namespace usbfs_test {

int CameraBench::Plug(const camsim::Settings& settings, const CameraPlug& plug) {
    const usbdev::UsbId buildId = usbdev::BuildTimeCameraId();
    const uint16_t vendor = plug.vendor != 0 ? plug.vendor : buildId.vendor;
    const uint16_t product = plug.product != 0 ? plug.product : buildId.product;
    cameras_.push_back(std::make_unique<CameraFunction>(0, settings));
    CameraFunction& camera = *cameras_.back();
    const int index = testbed_->Plug({vendor, product, 1, plug.port, plug.highSpeed},
                                     usb_camera::CameraDescriptors(vendor, product),
                                     usb_camera::CameraEndpointSettings(), camera);
    const unsigned offMs = settings.RebootMs();
    camera.SetLeftBusHandler([this, index, offMs, &camera] {
        testbed_->UnplugForAWhile(index, offMs, [&camera] { camera.ComeBack(); });
    });
    return index;
}

}  // namespace usbfs_test
