#include "tools/stream_core/emulation.h"

#include <cstdlib>

namespace tz3host {

bool CameraIsEmulated() { return std::getenv("TZ3_USB_SIM") != nullptr; }

}  // namespace tz3host
