#include "programmer/library_binding/emulated_camera.h"

#include <cstdint>
#include <cstdlib>

#include "programmer/library_binding/camera_connection.h"

namespace vrdmon {

// The library's own test (usblib/device/bus_from_environment.cpp), in the same process.
bool CamerasAreEmulated() { return std::getenv("TZ3_USB_SIM") != nullptr; }

namespace {
constexpr uint32_t kEmulatedOverUsb = 2;
}  // namespace

bool CameraIsEmulated(const CameraConnection& connection) {
    return CamerasAreEmulated() || connection.openedCameraKind != 0;
}

bool CameraIsEmulatedOverUsb(const CameraConnection& connection) {
    return !CamerasAreEmulated() && connection.openedCameraKind == kEmulatedOverUsb;
}

}  // namespace vrdmon
