#pragma once
// Hands a USB/IP connection to the kernel's virtual host controller (vhci-hcd), as
// `usbip attach` does: the connection's socket is given to a free high-speed port
// through the controller's sysfs files; from then on the kernel speaks URBs over it and
// sees the camera as a USB device of its own. Linux only; needs root.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace usbip {

inline constexpr const char* kVhciFolder = "/sys/devices/platform/vhci_hcd.0";

// The first free high-speed port in the text of the controller's status files ("hub
// port sta spd dev sockfd local_busid" lines; a free port's state is 4).
std::optional<uint32_t> FreeHighSpeedPort(std::string_view statusText);

// Attaches the connected socket `descriptor` of the device `devid` to a free port of the
// controller in `folder`; the port, or nothing and the reason in `why` (no controller:
// the module is not loaded; no free port; refused).
std::optional<uint32_t> AttachToVhci(const std::string& folder, int descriptor, uint32_t devid, uint32_t speed,
                                     std::string* why);

}  // namespace usbip
