#pragma once
// Where a device sits on the USB tree: its bus number and the chain of hub ports that
// leads to it. Cameras are numbered in the order of their locations, so a camera keeps
// its device number while it stays in the same socket, whatever order the system
// enumerated them in.
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace usbdev {

struct BusLocation {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // root port first

    auto operator<=>(const BusLocation&) const = default;

    // The kernel's name of the device: "bus-port.port..." ("1-4.2"); "bus-0" for a
    // device without ports (a root hub).
    std::string Text() const;
};

}  // namespace usbdev
