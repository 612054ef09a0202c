#pragma once
// Whether the cameras the interface library reaches are emulated: the library hosts the
// emulated camera whenever TZ3_USB_SIM is set in its process's environment (whatever the
// value, even one it refuses), and real USB otherwise. The programs say so to their user
// and refuse what only a real camera may be spared (the stand-in packet) or needs (full
// restart waits); this is the one place that reads it. The emulated camera served on a
// real USB stack is known only once opened: the library reads its product string.
namespace vrdmon {

bool CamerasAreEmulated();

class CameraConnection;
// Whether the camera of the connection's last open is emulated: TZ3_USB_SIM is set, or
// the library says the camera is the emulated one on a real USB stack (tz3-usbip-camera).
bool CameraIsEmulated(const CameraConnection& connection);
// Whether it is the emulated camera on a real USB stack, with TZ3_USB_SIM unset.
bool CameraIsEmulatedOverUsb(const CameraConnection& connection);

}  // namespace vrdmon
