#pragma once
// Whether the interface library this process loads talks to emulated cameras: it
// chooses its bus once, when it is loaded, from TZ3_USB_SIM (set, with any value, means
// the emulated bus). A host program asks here so that it can say so to its user.
namespace tz3host {

bool CameraIsEmulated();

}  // namespace tz3host
