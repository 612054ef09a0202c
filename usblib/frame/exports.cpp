// The exports that find, open and close a camera, and those that take their values and
// do nothing.
#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "protocol/error_words.h"
#include "usblib/command/device_presence.h"
#include "usblib/frame/close_cam.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/library_load.h"
#include "usblib/frame/no_throw.h"
#include "usblib/frame/open_cam.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace usb = protocol::usb;

namespace tz3usb {
namespace {

// Lines without a handle of their own carry 1 in the handle column.
void* const kNoHandleColumn = HandleColumn(1);

uint32_t CheckDeviceAvailability(uint32_t n) {
    LeaveParentDevicesAfterFork();
    uint32_t result = 0;
    usbdev::UsbBus* const bus = Bus();
    if (bus == nullptr) {
        // The log is closed then: the host hears why the library cannot run, and does not
        // take it for a missing camera.
        if (const std::string why = SharedUsageProblem(); !why.empty()) {
            const std::string text = std::string(usb::kLibraryCannotRun) + ": its shared block " + kSharedUsageName +
                                     " cannot be used: " + why;
            ShowErrorMessage(text.c_str());
        }
        LogMessage(kLogError, kNoHandleColumn, "Check_Device_Availability: Cannot open VEQ Device Class %d.", n);
        result = usb::kDeviceNotFound;
    } else if (n > INT_MAX || !bus->IsPresent(static_cast<int>(n))) {
        LogMessage(kLogError, kNoHandleColumn, "Check_Device_Availability: Cannot open VEQ Device Interface %d.", n);
        result = usb::kDeviceNotFound;
    }
    std::unique_lock<std::mutex> lock(TableLock());
    DeviceEntry* entry = FindEntryByNumber(n);
    void* const openHandle = entry != nullptr && entry->state == RecordState::Open ? entry->handle.load() : nullptr;
    lock.unlock();
    if (DeviceUse open(openHandle); open) {
        // The open record belongs to the device it opened: a camera now at its place on the
        // bus is another device, which the record cannot reach.
        if (DeviceHasLeft(*open)) result = usb::kDeviceNotFound;
        open->available.store(result == 0 ? 1 : 0);
    }
    if (entry == nullptr) {
        LogMessage(kLogError, kNoHandleColumn, "Check_Device_Availability: No USB Device availiable %d.", n);
    }
    return result;
}

uint32_t GetGenerationCount(void* handle, uint32_t* count) {
    if (count == nullptr) {
        LogMessage(kLogError, handle, "Get_Generation_Count: no place for the count");
        return usb::kWrongParameter;
    }
    *count = 0;
    if (handle == nullptr) {
        // The handle of a free record: it has no device object.
        LogMessage(kLogError, handle, "Get_Generation_Count: no UsbDevice");
        return usb::kDeviceNotFound;
    }
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(kLogError, handle, "Get_Generation_Count: Get device failure");
        return usb::kDeviceNotFound;
    }
    if (entry->UsbDevice == nullptr) {
        LogMessage(kLogError, handle, "Get_Generation_Count: no UsbDevice");
        return usb::kDeviceNotFound;
    }
    const int present = entry->UsbDevice->DeviceCount();
    *count = static_cast<uint32_t>(std::clamp(present, 0, 255));
    return 0;
}

}  // namespace
}  // namespace tz3usb

using namespace tz3usb;

extern "C" {

uint32_t Open_Cam_Ext(uint32_t deviceNumber, void** handle, uint32_t) {
    return NoThrow(usb::kOpenOrMutex, [&] { return OpenCamExt(deviceNumber, handle); });
}

uint32_t Open_Cam(uint32_t deviceNumber, void** handle) { return Open_Cam_Ext(deviceNumber, handle, 0); }

uint32_t Close_Cam(void** handle) {
    return NoThrow(usb::kDeviceNotFound, [&] { return CloseCam(handle, platform::EndingAt::Close); });
}

uint32_t Check_Device_Availability(uint32_t deviceNumber) {
    return NoThrow(usb::kDeviceNotFound, [&] { return CheckDeviceAvailability(deviceNumber); });
}

uint32_t Get_Generation_Count(void* handle, uint32_t* count) {
    return NoThrow(usb::kDeviceNotFound, [&] { return GetGenerationCount(handle, count); });
}

// The camera error word: no operation sets it.
uint32_t Get_Camera_Error(void) { return 0; }

uint32_t Set_Image_Parameters(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Get_Byterate_Data(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Set_Driver_Event(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Save_Protocol(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Set_Protocol(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Get_Protocol(uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t Camera_Debug_Info(uint32_t, uint32_t, uint32_t) { return 0; }

}  // extern "C"
