#pragma once
// What a USB device interface path tells: "\\?\usb#vid_04b4&pid_1004#<instance>#{guid}"
// carries the vendor and product identifiers and the device's instance (its serial
// number, or the hub and port it is plugged into when it has none).
#include <cstdint>
#include <optional>
#include <string>

namespace usbdev {

struct PathIds {
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// The identifiers in a device path; nothing when it names none.
std::optional<PathIds> IdsOfDevicePath(const std::wstring& path);

// The device instance a path belongs to ("USB\VID_04B4&PID_1004\5&1B2C&0&2"), for a
// person looking for it in Device Manager; the path itself when it has no such form.
std::string InstanceOfDevicePath(const std::wstring& path);

// The device's serial number as the path carries it; empty when the instance is a place
// Windows made up for a device without one (it holds '&').
std::string SerialOfDevicePath(const std::wstring& path);

// Device paths compare without regard to case (Windows may change it between boots).
bool DevicePathLess(const std::wstring& a, const std::wstring& b);

}  // namespace usbdev
