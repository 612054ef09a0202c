#include "usblib/command/device_presence.h"

#include "usblib/log/log_message.h"

namespace tz3usb {

bool DeviceHasLeft(DeviceEntry& entry) {
    if (entry.device_left.load()) return true;
    const usbdev::UsbDeviceObject* device = entry.UsbDevice.get();
    if (device == nullptr || device->Driver() == nullptr || device->Driver()->IsPresent()) return false;
    entry.available.store(0);
    if (!entry.device_left.exchange(true)) {
        LogMessage(kLogError, entry.handle.load(), "device %d left the bus; its handle stays unavailable",
                   static_cast<int>(entry.device_number));
    }
    return true;
}

}  // namespace tz3usb
