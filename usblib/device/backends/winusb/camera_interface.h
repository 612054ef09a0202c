#pragma once
// The device interface class under which the camera's WinUSB binding registers it
// (the INF's DeviceInterfaceGUIDs); the backend asks SetupAPI for the devices of this
// class only. The text form is what the INF carries: the packaging reads it from here.
#include <windows.h>

namespace usbdev {

inline constexpr char kCameraInterfaceGuidText[] = "{8959D6DD-E262-4EB5-8224-0E0FA6299B46}";
inline constexpr GUID kCameraInterfaceGuid = {
    0x8959d6dd, 0xe262, 0x4eb5, {0x82, 0x24, 0x0e, 0x0f, 0xa6, 0x29, 0x9b, 0x46}};

}  // namespace usbdev
