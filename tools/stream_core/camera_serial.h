#pragma once
// A camera's serial number, asked with GET_CAMERA_TYPE, and the camera found by it: a
// device number names a place on the bus, not a camera, so a host that must reach one
// camera opens the numbers in turn and keeps the one whose serial number matches.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/stream_core/usb_library.h"

namespace tz3host {

// None when the camera does not answer or answers something else.
std::optional<uint32_t> ReadCameraSerial(const UsbLibrary& library, void* handle);

struct CameraBySerial {
    void* handle = nullptr;  // open; null when no camera on the bus has the serial number
    uint32_t deviceNumber = 0;
    // Each camera looked at, for a message when none matched: "0: 500, 1: does not open
    // (0xA0312002)".
    std::string seen;
};

// Opens the cameras on the bus in turn and keeps the one with `serial` open; the others
// are closed again.
CameraBySerial OpenCameraBySerial(const UsbLibrary& library, uint32_t serial);

}  // namespace tz3host
