// Driver_Status_Info: reads and sets a device's image counters, reads its open count and
// tells a real camera from an emulated one.
#include "protocol/error_words.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/no_throw.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

enum StatusRequest : uint32_t {
    kReadCounters = 1,
    kReadZero = 2,
    kSetCounters = 4,
    kReadOpenCount = 5,
    kReadCameraKind = 6,
};

// 0 a real camera, 1 the emulated camera inside this process (TZ3_USB_SIM), 2 the emulated
// camera on a real USB stack (tz3-usbip-camera). The programs write the build's stand-in
// update packet to an emulated camera only.
uint32_t CameraKindOf(const DeviceEntry& entry) {
    const usbdev::BackendDevice* device = entry.UsbDevice ? entry.UsbDevice->Driver() : nullptr;
    return static_cast<uint32_t>(device != nullptr ? device->Kind() : usbdev::CameraKind::Real);
}

uint32_t DriverStatusInfo(void* handle, uint32_t* info, uint32_t* length) {
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(kLogOpenClose, handle, "Get_Image_Queued: Get device failure");
        return protocol::usb::kDeviceNotFound;
    }
    if (info == nullptr || length == nullptr) {
        LogMessage(kLogError, handle, "Driver_Status_Info: no info or length given");
        return protocol::usb::kWrongParameter;
    }
    switch (info[0]) {
        case kReadCounters:
            if (*length < 4) {
                *length = 8;
            } else {
                info[0] = entry->image_number;
                if (*length >= 8) info[1] = entry->error_count;
            }
            break;
        case kReadZero:
            if (*length >= 4) {
                info[0] = 0;
            } else {
                *length = 4;
            }
            break;
        case kSetCounters:
            if (*length >= 8) entry->image_number = info[1];
            if (*length >= 12) entry->error_count = info[2];
            break;
        case kReadOpenCount:
            if (*length >= 4) {
                info[0] = entry->open_count;
            } else {
                *length = 4;
            }
            break;
        case kReadCameraKind:
            if (*length >= 4) {
                info[0] = CameraKindOf(*entry);
            } else {
                *length = 4;
            }
            break;
        default:
            return protocol::usb::kUnknownStatusRequest;
    }
    return 0;
}

}  // namespace
}  // namespace tz3usb

extern "C" uint32_t Driver_Status_Info(void* handle, uint32_t* info, uint32_t* lengthBytes) {
    return tz3usb::NoThrow(protocol::usb::kDeviceNotFound,
                           [&] { return tz3usb::DriverStatusInfo(handle, info, lengthBytes); });
}
