#include "programmer/library_binding/emulated_camera.h"

#include <cstdlib>

namespace vrdmon {

// The library's own test (usblib/device/bus_from_environment.cpp), in the same process.
bool CamerasAreEmulated() { return std::getenv("TZ3_USB_SIM") != nullptr; }

}  // namespace vrdmon
