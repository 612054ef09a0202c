#pragma once
// The emulated camera's USB interface: a high-speed device with one interface of two
// alternate settings. Both carry the telegram pipes (bulk OUT 0x01, bulk IN 0x81, the
// first bulk IN of the list, which the library takes as its control-in endpoint); the
// image endpoint is bulk IN 0x82 in setting 0 and isochronous IN 0x83 in setting 1.
#include <cstdint>
#include <span>

#include "usblib/device/usb_bus.h"

namespace usbdev::sim {

inline constexpr uint8_t kControlOut = 0x01;
inline constexpr uint8_t kControlIn = 0x81;
inline constexpr uint8_t kBulkImageIn = 0x82;
inline constexpr uint8_t kIsoImageIn = 0x83;
inline constexpr uint16_t kDefaultControlPacket = 64;
inline constexpr uint16_t kBulkPacket = 512;
inline constexpr uint16_t kIsoPacket = 1024;  // one transaction per microframe
inline constexpr int kBulkImageSetting = 0;
inline constexpr int kIsoImageSetting = 1;
inline constexpr int kHighestAltSetting = 1;
// High speed: 8 microframes per millisecond, one isochronous packet each.
inline constexpr uint32_t kMicroframeUs = 125;

inline constexpr EndpointDescriptor kBulkSettingEndpoints[] = {
    {0x00, EndpointType::Control, kDefaultControlPacket},
    {kControlOut, EndpointType::Bulk, kBulkPacket},
    {kControlIn, EndpointType::Bulk, kBulkPacket},
    {kBulkImageIn, EndpointType::Bulk, kBulkPacket},
};
inline constexpr EndpointDescriptor kIsoSettingEndpoints[] = {
    {0x00, EndpointType::Control, kDefaultControlPacket},
    {kControlOut, EndpointType::Bulk, kBulkPacket},
    {kControlIn, EndpointType::Bulk, kBulkPacket},
    {kIsoImageIn, EndpointType::Isochronous, kIsoPacket},
};

inline std::span<const EndpointDescriptor> EndpointsOfSetting(int setting) {
    if (setting == kIsoImageSetting) return kIsoSettingEndpoints;
    return kBulkSettingEndpoints;
}

inline uint8_t ImageEndpointOfSetting(int setting) {
    return setting == kIsoImageSetting ? kIsoImageIn : kBulkImageIn;
}

}  // namespace usbdev::sim
