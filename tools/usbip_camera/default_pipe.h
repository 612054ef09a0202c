#pragma once
// The standard requests a host sends to the camera's default control endpoint: the
// descriptors, the configuration, the alternate setting (which the emulated camera's
// endpoints follow), endpoint halts and status. Everything else stalls, as a device
// stalls a request it does not know.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/usbip_camera/camera_descriptors.h"
#include "usblib/device/usb_bus.h"

namespace usbip {

struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    static SetupPacket From(const std::array<uint8_t, 8>& bytes);
    bool IsIn() const { return (requestType & 0x80) != 0; }
};

struct ControlOutcome {
    int32_t status = 0;         // 0, or the stall's negative errno
    std::vector<uint8_t> data;  // IN data, at most the request's length
};

ControlOutcome AnswerControlRequest(const SetupPacket& setup, const CameraDescriptors& descriptors,
                                    usbdev::BackendDevice& device);

}  // namespace usbip
