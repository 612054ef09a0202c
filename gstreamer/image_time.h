#pragma once
// How long one image takes to come from the camera: the source's latency. An image is
// stamped when its last byte has arrived, about one image's time on the bus after the
// camera began to send it.
#include <cstdint>

#include "tools/stream_core/usb_library.h"

namespace tz3gst {

// In nanoseconds, for an open camera with its transfer parameters set.
uint64_t ImageTimeNs(const tz3host::UsbLibrary& library, void* handle, uint32_t width, uint32_t height);

}  // namespace tz3gst
