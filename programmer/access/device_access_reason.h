#pragma once
// Asks the device access layer itself why camera n cannot be opened, for the programs'
// messages: the interface library reports only that it could not open it. Only a real
// bus is asked: an emulated camera has no device node to be refused, and a second
// emulated bus in the program would keep memories of its own.
#include <cstdint>
#include <string>

namespace vrdmon {

// "permission denied: see the udev rule 60-tz3-camera.rules", "busy: ...", "no camera
// on the bus (...)"; empty with emulated cameras.
std::string DeviceAccessReason(uint32_t deviceNumber);

}  // namespace vrdmon
