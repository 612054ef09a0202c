#pragma once
// How an emulated camera served on a real USB stack (tz3-usbip-camera) makes itself
// known: its product string is this text, which no real camera's firmware carries. The
// library reads a device's product string when it opens it, so the programs can tell
// the emulated camera from a real one without TZ3_USB_SIM (the build's stand-in update
// packet may be written to the emulated camera only).
namespace usbdev {

inline constexpr const char* kEmulatedCameraProduct = "TZ3 emulated camera (tz3-usbip-camera)";

// What a device opened on a bus is.
enum class CameraKind : unsigned {
    Real = 0,
    EmulatedInProcess = 1,  // the emulated bus inside the library (TZ3_USB_SIM)
    EmulatedOverUsb = 2,    // the emulated camera on a real USB stack
};

}  // namespace usbdev
