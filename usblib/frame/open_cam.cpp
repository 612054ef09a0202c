// The open of a camera: a fresh open takes a free record, opens the device, finds and
// drains its endpoints, creates the record's events, image thread and device mutex, and
// sets the camera link up; a reopen only counts.
#include "usblib/frame/open_cam.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "platform/event.h"
#include "platform/host_event.h"
#include "platform/named_mutex.h"
#include "protocol/error_words.h"
#include "usblib/frame/camera_link_setup.h"
#include "usblib/frame/close_cam.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/endpoints.h"
#include "usblib/frame/image_thread_life.h"
#include "usblib/frame/library_load.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

using protocol::usb::kDeviceNotFound;
using protocol::usb::kOpenOrMutex;
using protocol::usb::kWrongParameter;

// An open's log lines carry 1 in the handle column.
void* const kOpenHandleColumn = HandleColumn(1);

// The values a fresh open gives a record.
struct OpenDefaults {
    uint32_t command_timeout = 200;
    uint32_t image_timeout = 3000;
    uint32_t transfer_timeout = 1000;
    uint32_t packets_per_request = 64;
    uint32_t clock_frequency = 40000000;
    uint32_t cl_param_t = 0;
    uint32_t alt_setting = 0;
    uint32_t interface_param = 0;
};
void ApplyOpenDefaults(DeviceEntry& entry) {
    const OpenDefaults d;
    entry.command_timeout = d.command_timeout;
    entry.image_timeout = d.image_timeout;
    entry.transfer_timeout = d.transfer_timeout;
    entry.packets_per_request = d.packets_per_request;
    entry.clock_frequency = d.clock_frequency;
    entry.cl_param_t = d.cl_param_t;
    entry.alt_setting = d.alt_setting;
    entry.interface_param = d.interface_param;
    entry.device_left.store(false);
    entry.late_answer_possible.store(false);
}

void CreateEvents(DeviceEntry& entry, void* handle) {
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Create Events");
    entry.CancelEvent = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    entry.hNewBufferEvent = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
    LogMessage(kLogSteps, handle, "Open_Cam_Ext: Create NewBuffer Event 0x%p succeeded - entry 0x%p",
               static_cast<void*>(entry.hNewBufferEvent.get()), static_cast<void*>(&entry));
    entry.hdlSetImgBuf = platform::HostEvent::Create();
    if (entry.hdlSetImgBuf == nullptr) {
        const int why = errno;
        LogMessage(kLogDetail, handle, "Open_Cam_Ext: Create hdlSetImgBuf Event failed - 0x%x", why);
        throw std::system_error(why, std::generic_category());
    }
    entry.hWaitForCancel = std::make_unique<platform::Event>(platform::Event::Reset::Manual);
}

// Undoes a fresh open that failed after the record was counted as open.
void UndoFreshOpen(DeviceEntry& entry) {
    entry.open_count = 0;
    entry.available.store(0);
    CountLastClose();
    ReleaseRecord(entry, entry.UsbDevice->Handle(), false);
    std::lock_guard<std::mutex> guard(TableLock());
    entry.state = RecordState::Free;
}

// The open record of this process whose device is the camera that device number n names
// now, and that camera's name for the log: its serial number, or its place on the bus
// when it tells none.
struct CameraOpenElsewhere {
    uint32_t deviceNumber = 0;
    std::string camera;
};

std::optional<CameraOpenElsewhere> FindCameraOpenElsewhere(uint32_t n) {
    usbdev::UsbBus& bus = *Bus();
    void* handle = nullptr;
    {
        // An open record keeps its device until a close has taken it out of the table's
        // reach, which needs this lock.
        std::lock_guard<std::mutex> guard(TableLock());
        for (DeviceEntry& entry : DeviceTable()) {
            if (entry.state != RecordState::Open || entry.UsbDevice == nullptr) continue;
            const usbdev::BackendDevice* device = entry.UsbDevice->Driver();
            if (device != nullptr && bus.IsDeviceNumberOf(*device, static_cast<int>(n))) {
                handle = entry.handle.load();
                break;
            }
        }
    }
    // Asking a real camera its serial number takes a request: outside the lock, with the
    // record held so that a close meanwhile waits.
    DeviceUse use(handle);
    if (!use || use->UsbDevice == nullptr || use->UsbDevice->Driver() == nullptr) return std::nullopt;
    CameraOpenElsewhere found{use->device_number, use->UsbDevice->Driver()->SerialNumber()};
    if (found.camera.empty()) found.camera = "at " + bus.Location(static_cast<int>(n));
    return found;
}

uint32_t FreshOpen(uint32_t n, void** ph) {
    DeviceEntry& entry = DeviceTable()[n];
    if (const uint32_t result = Check_Device_Availability(n); result != 0) {
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: Check_Device_Availability failed %d.", n);
        return result;
    }
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Set USB Communication type");
    auto device = std::make_unique<usbdev::UsbDeviceObject>(*Bus());
    if (!device->Open(static_cast<int>(n))) {
        // A camera keeps its claim while it is open here under the number it had before
        // one ahead of it left: the host is to find it by its serial number instead.
        if (const auto elsewhere = FindCameraOpenElsewhere(n)) {
            LogMessage(kLogError, kOpenHandleColumn,
                       "Open_Cam_Ext: device %d is camera %s, already open in this process as device %d", n,
                       elsewhere->camera.c_str(), elsewhere->deviceNumber);
            return kOpenOrMutex;
        }
        // Busy or not permitted: the technician reads why in the log.
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: cannot open device %d: %s", n,
                   device->OpenFailure().c_str());
        return kDeviceNotFound;
    }
    entry.UsbDevice = std::move(device);
    if (entry.UsbDevice->bHighSpeed())
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: HighSpeed Device recognized");
    entry.open_count += 1;
    entry.available.store(1);
    entry.request_count = 0;
    {
        // Looked up by number under the table lock; set after the availability check,
        // which therefore reports a first open's record as missing.
        std::lock_guard<std::mutex> guard(TableLock());
        entry.device_number = n;
    }
    CountFreshOpen(n);
    ApplyOpenDefaults(entry);
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Set USB Communication type.");
    entry.BulkImageIn = nullptr;
    entry.IsoImageIn = nullptr;
    FindEndpoints(entry);
    if (entry.BulkControlIn == nullptr || entry.BulkControlOut == nullptr) {
        // Nothing could talk to such a device; it is not taken for an open camera.
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: no bulk control endpoints on device %d", n);
        UndoFreshOpen(entry);
        return kDeviceNotFound;
    }
    DrainImageEndpoint(entry);
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Set USB timeouts");
    SetEndpointTimeouts(entry);
    entry.loop_count = 0;
    try {
        CreateEvents(entry, *ph);
        StartImageThread(entry, *ph);
    } catch (...) {
        UndoFreshOpen(entry);
        return kOpenOrMutex;
    }
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Create Mutex.");
    std::string why;
    const std::string mutexName = DeviceMutexName(n, Bus()->NamedObjectKey());
    entry.hMutex = platform::NamedMutex::OpenOrCreate(mutexName, &why);
    if (entry.hMutex == nullptr) {
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: Create Mutex %s failed - %s", mutexName.c_str(),
                   why.c_str());
        UndoFreshOpen(entry);
        return kOpenOrMutex;
    }
    LogMessage(kLogSteps, kOpenHandleColumn, "Open_Cam_Ext: Set device handle.");
    void* handle = entry.UsbDevice->Handle();
    *ph = handle;
    entry.handle.store(handle);
    ConfigureCameraLink(entry, handle);
    QueryUsbInterface(entry, handle);
    return 0;
}

// What an open finds in the record of its device number, decided under the table lock.
enum class OpenStep { Fresh, Done, Refused };

OpenStep ClaimForOpen(uint32_t n, void** ph, uint32_t* result, uint32_t* openCount) {
    std::lock_guard<std::mutex> guard(TableLock());
    DeviceEntry* found = FindEntryByNumber(n);
    const bool busy =
        found != nullptr && (found->state == RecordState::Opening || found->state == RecordState::Closing);
    if (busy) {
        *result = kOpenOrMutex;
        return OpenStep::Refused;
    }
    const bool open = found != nullptr && found->state == RecordState::Open;
    if (open && found->device_left.load()) {
        // The record's camera left the bus: counting one more open of it would hand out a
        // handle that can only fail. The host closes it first; then an open reaches the
        // camera that is there now.
        *result = kDeviceNotFound;
        return OpenStep::Refused;
    }
    if (*ph != nullptr) {
        if (found != nullptr && !open) {
            *result = kOpenOrMutex;
            return OpenStep::Refused;
        }
        if (open && found->UsbDevice->Handle() == *ph) {
            *openCount = found->open_count += 1;
            *result = 0;
            return OpenStep::Done;
        }
        *result = kOpenOrMutex;
        return OpenStep::Refused;
    }
    if (open) {
        *ph = found->UsbDevice->Handle();
        found->handle.store(*ph);
        found->open_count += 1;
        *result = 0;
        return OpenStep::Done;
    }
    DeviceTable()[n].state = RecordState::Opening;
    return OpenStep::Fresh;
}

// Logs why ClaimForOpen refused, outside the table lock.
void LogRefusedOpen(uint32_t n, void* const* ph) {
    std::unique_lock<std::mutex> lock(TableLock());
    const DeviceEntry* found = FindEntryByNumber(n);
    const RecordState state = found != nullptr ? found->state : RecordState::Free;
    const bool left = found != nullptr && state == RecordState::Open && found->device_left.load();
    lock.unlock();
    if (left) {
        LogMessage(kLogError, kOpenHandleColumn,
                   "Open_Cam_Ext: the camera of device %d's open handle left the bus; close that handle first", n);
    } else if (state == RecordState::Opening || state == RecordState::Closing) {
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: device %d is being opened or closed by another thread",
                   n);
    } else if (*ph != nullptr && found != nullptr && state == RecordState::Free) {
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: reopen failed, because device %d was not opened before",
                   n);
    } else {
        LogMessage(kLogError, kOpenHandleColumn,
                   "Open_Cam_Ext: reopen failed, because HANDLE does not match device number");
    }
}

}  // namespace

uint32_t OpenCamExt(uint32_t n, void** ph) {
    if (ph == nullptr) {
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: no place for the handle");
        return kWrongParameter;
    }
    if (n >= kMaxDevices) {
        *ph = nullptr;
        LogMessage(kLogError, kOpenHandleColumn, "Open_Cam_Ext: Invalid device number");
        return kDeviceNotFound;
    }
    LeaveParentDevicesAfterFork();
    const void* const asked = *ph;
    uint32_t result = 0;
    uint32_t openCount = 0;
    switch (ClaimForOpen(n, ph, &result, &openCount)) {
        case OpenStep::Refused:
            LogRefusedOpen(n, ph);
            return result;
        case OpenStep::Done:
            if (asked != nullptr) {
                LogMessage(kLogOpenClose, *ph, "Open_Cam_Ext: reopen, open_count %d", openCount);
            }
            return 0;
        case OpenStep::Fresh:
            break;
    }
    DeviceEntry& entry = DeviceTable()[n];
    try {
        result = FreshOpen(n, ph);
    } catch (...) {
        result = kOpenOrMutex;
    }
    std::lock_guard<std::mutex> guard(TableLock());
    if (result == 0) {
        entry.state = RecordState::Open;
    } else if (entry.UsbDevice == nullptr) {
        entry.state = RecordState::Free;
    }
    return result;
}

std::string DeviceMutexName(uint32_t deviceNumber, const std::string& busKey) {
    char name[40] = {};
    std::snprintf(name, sizeof name, "%s_%1d", "VEQ_USB_COM_", static_cast<int>(deviceNumber));
    return NameOnBus(name, busKey);
}

}  // namespace tz3usb
