#pragma once
// Why the camera cannot be opened, as the device access layer sees it (permission
// denied with the udev rule to install, busy in another process, not found). The
// library answers every such failure with the one word kDeviceNotFound; a program that
// can ask the device access layer installs the question here, and the update and
// read-back then add its answer after their own line. An open that the library itself
// gave up (kOpenOrMutex: a named object of another user in the way of the device's
// mutex) it explains in its own error message, which is the reason then.
#include <cstdint>
#include <functional>
#include <string>

namespace vrdmon {

// Gives the reason for device `deviceNumber`, empty when there is nothing to add.
using OpenFailureExplainer = std::function<std::string(uint32_t deviceNumber)>;

// Installs the program's explainer (none by default). Set before the windows or the
// commands run.
void SetOpenFailureExplainer(OpenFailureExplainer explainer);

// The reason when `errorWord` is one of the library's open failures and the device
// access layer (kDeviceNotFound, when an explainer is installed) or the library
// (kOpenOrMutex, from the latest open) tells one; empty otherwise.
std::string OpenFailureReason(uint32_t errorWord, uint32_t deviceNumber = 0);

}  // namespace vrdmon
