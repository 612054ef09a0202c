#pragma once
// Whether the interface library this process loads talks to emulated cameras: it
// chooses its bus once, when it is loaded, from TZ3_USB_SIM (set, with any value, means
// the emulated bus). A host program asks here so that it can say so to its user.
namespace tz3host {

bool CameraIsEmulated();

struct UsbLibrary;
// Whether the opened camera `handle` is the emulated camera served on a real USB stack
// (tz3-usbip-camera), which the library tells from its product string.
bool CameraIsEmulatedOnUsb(const UsbLibrary& library, void* handle);
// Whether it is the emulated camera inside the library's own process (TZ3_USB_SIM),
// which hands each image over at once, with no bus between.
bool CameraIsEmulatedInProcess(const UsbLibrary& library, void* handle);

}  // namespace tz3host
