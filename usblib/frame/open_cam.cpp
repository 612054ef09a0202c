// The library frame: load and unload, and the exports that find, open and close a camera.
#include "usblib/frame/library_load.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/event.h"
#include "platform/host_event.h"
#include "platform/library_thread.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/shared_library.h"
#include "platform/thread_priority.h"
#include "protocol/error_words.h"
#include "protocol/interface_telegrams.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "usblib/frame/no_throw.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/image/image_commands.h"
#include "usblib/image/image_thread.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

using protocol::usb::kDeviceNotFound;
using protocol::usb::kOpenOrMutex;
using protocol::usb::kWrongParameter;

// Plain pointers owned by load/unload, so that no static destructor runs behind the unload.
usbdev::UsbBus* g_bus = nullptr;
// An unload gave up waiting for an image thread; what it may touch stays to the process's end.
std::atomic<bool> g_threadLeftRunning{false};
// The process that the table and the bus belong to (under TableLock()); a child of fork
// has its parent's copy of them, with none of the threads that serve them.
uint32_t g_tableProcess = 0;
// The record whose image thread the calling thread is, if any.
thread_local const DeviceEntry* t_imageThreadRecord = nullptr;

// How a record is closed: by the host, or by the unload, which joins no thread (the
// loader may hold its lock, and a thread that needs it would never end).
enum class CloseMode { Host, Unload };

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
// Endpoint settings of a fresh open: kit time-outs, the drain of stale image data.
constexpr uint32_t kControlOutTimeout = 200;
constexpr uint32_t kControlInTimeout = 400;
constexpr uint32_t kImageEndpointTimeout = 1500;
constexpr uint32_t kControlTransferSize = 512;
constexpr uint32_t kDrainTimeout = 200;
constexpr uint32_t kDrainBytes = 3000;
constexpr uint32_t kThreadEndWait = 1000;
// After the wait, a thread still inside a transfer is cancelled and woken this often.
constexpr uint32_t kThreadWakeInterval = 100;
// How often a close does so before it ends the thread as any library thread.
constexpr int kWakeRounds = 30;
// How long a close waits for the exports still inside the record (a command waiting for
// the device mutex or its answer) before it leaves the freeing to the last of them.
constexpr auto kCallsEndWait = std::chrono::milliseconds(1000);

void* const kPlaceholder1 = HandleColumn(1);

std::size_t IndexOf(const DeviceEntry& entry) { return static_cast<std::size_t>(&entry - DeviceTable().data()); }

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
}

// Reads and discards what the camera left in the image endpoint from an earlier session.
void DrainImageEndpoint(DeviceEntry& entry) {
    usbdev::CCyUSBEndPoint* endpoint = entry.BulkImageIn != nullptr ? entry.BulkImageIn : entry.IsoImageIn;
    if (endpoint == nullptr) return;
    endpoint->TimeOut = kDrainTimeout;
    std::vector<uint8_t> discard(kDrainBytes);
    uint32_t length = kDrainBytes;
    endpoint->XferData(discard.data(), length);
    if (entry.BulkImageIn != nullptr) {
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: BulkImageIn transfer of %d bytes", length);
    } else {
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: IsoImageIn transfer of %d bytes", length);
    }
    endpoint->Abort();
    endpoint->Reset();
}

void SetEndpointTimeouts(DeviceEntry& entry) {
    entry.BulkControlOut->TimeOut = kControlOutTimeout;
    entry.BulkControlIn->TimeOut = kControlInTimeout;
    if (entry.BulkImageIn != nullptr) entry.BulkImageIn->TimeOut = kImageEndpointTimeout;
    if (entry.IsoImageIn != nullptr) entry.IsoImageIn->TimeOut = kImageEndpointTimeout;
    entry.BulkControlIn->SetXferSize(kControlTransferSize);
    entry.BulkControlOut->SetXferSize(kControlTransferSize);
}

void CreateEvents(DeviceEntry& entry, void* handle) {
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Create Events");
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

void StartImageThread(DeviceEntry& entry, void* handle) {
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Create Thread.");
    auto ended = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
    std::promise<int> priority;
    std::future<int> priorityResult = priority.get_future();
    entry.thread_running.store(1);
    try {
        entry.hImageThread = platform::LibraryThread(
            [&entry, done = ended, p = std::move(priority), life = DeviceUse::ForImageThread(entry)]() mutable {
                t_imageThreadRecord = &entry;
                life.CountOnThisThread();
                // The thread raises its own priority: Linux sets it per thread, from inside.
                p.set_value(platform::RaiseCurrentThreadPriority());
                Image_Thread(entry);
                // The last hold out may finish a close, here one asked from the error callback.
                { DeviceUse last = std::move(life); }
                done->Set();
            },
            &entry.image_thread_exit);
    } catch (const std::system_error& error) {
        entry.thread_running.store(0);
        LogMessage(kLogDetail, handle, "Open_Cam_Ext: Create Image Thread failed - 0x%x", error.code().value());
        throw;
    }
    entry.image_thread_ended = std::move(ended);
    LogMessage(kLogSteps, handle, "Open_Cam_Ext: Create image_thread succeeded - entry 0x%p",
               static_cast<void*>(&entry));
    if (const int why = priorityResult.get(); why != 0) {
        LogMessage(kLogDetail, handle, "Open_Cam_Ext: SetThreadPriority failed GetLastError() 0x%x", why);
    }
}

// Wakes an image thread that is still inside a transfer: its requests are cancelled and
// its image endpoint aborted. An unload also aborts the control reads, so that a thread
// waiting for a late command answer ends now rather than at the command's time-out.
void WakeStuckImageThread(DeviceEntry& entry, bool unloading) {
    entry.CancelEvent->Set();
    usbdev::CCyUSBEndPoint* image = entry.BulkImageIn != nullptr ? entry.BulkImageIn : entry.IsoImageIn;
    if (image != nullptr) entry.UsbDevice->Driver()->AbortPipe(image->Address);
    if (unloading && entry.BulkControlIn != nullptr) entry.UsbDevice->Driver()->AbortPipe(entry.BulkControlIn->Address);
    entry.hNewBufferEvent->Set();
}

// Ends the image thread before anything it uses is released. The thread is asked to end
// and given its second; a thread still inside a transfer then is cancelled and its
// endpoint aborted, a few times, and then ended as every library thread is
// (platform::EndLibraryThread). False when it was let go still running: it still uses
// the record.
bool StopImageThread(DeviceEntry& entry, void* handle, CloseMode mode) {
    const bool unloading = mode == CloseMode::Unload;
    if (t_imageThreadRecord == &entry) {
        // A close from the error callback: the thread cannot wait for itself. It leaves
        // its loop on its way back and finishes the close as it ends.
        entry.thread_running.store(0);
        entry.hNewBufferEvent->Set();
        entry.hImageThread.Detach();
        return true;
    }
    if (entry.thread_running.load() == 1) {
        entry.thread_running.store(0);
        entry.hNewBufferEvent->Set();
        LogMessage(kLogOpenClose, handle, "Close_Cam: wait until Image thread is closed");
        bool ended = entry.image_thread_ended->Wait(kThreadEndWait) == platform::WaitResult::Signalled;
        LogMessage(kLogOpenClose, handle, "Close_Cam: Image thread close done");
        for (int round = 0; !ended && round < kWakeRounds; ++round) {
            WakeStuckImageThread(entry, unloading);
            ended = entry.image_thread_ended->Wait(kThreadWakeInterval) == platform::WaitResult::Signalled;
        }
    }
    if (entry.hImageThread.Joinable() &&
        !platform::EndLibraryThread(entry.hImageThread, entry.image_thread_exit,
                                    unloading ? platform::EndingAt::Unload : platform::EndingAt::Close)) {
        return false;
    }
    entry.image_thread_ended.reset();
    return true;
}

// Tears down an open record: the thread first, then its kernel objects, then the device.
// A thread that an unload gave up keeps the record as it is: it still uses all of it.
bool ReleaseRecord(DeviceEntry& entry, void* handle, bool logClosed) {
    if (!StopImageThread(entry, handle, CloseMode::Host)) {
        LogMessage(kLogError, handle, "Close_Cam: Image thread did not end; device left open");
        g_threadLeftRunning.store(true);
        return false;
    }
    entry.hMutex.reset();
    entry.hNewBufferEvent.reset();
    entry.hWaitForCancel.reset();
    entry.CancelEvent.reset();
    entry.hdlSetImgBuf.reset();
    CountDeviceReleased(static_cast<uint32_t>(IndexOf(entry)));
    if (logClosed) LogMessage(kLogOpenClose, handle, "Close_Cam: handle %p closed", handle);
    entry.BulkControlIn = entry.BulkControlOut = entry.BulkImageIn = entry.IsoImageIn = nullptr;
    // A later device may be given the same driver handle; a stale one must not find this record.
    entry.handle.store(nullptr);
    entry.UsbDevice->Close();
    entry.UsbDevice.reset();
    return true;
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

uint32_t SendShort(void* handle, uint16_t code, uint8_t* response, uint32_t responseLength) {
    uint8_t command[protocol::kShortTelegramSize] = {};
    protocol::BuildShortTelegram(command, code);
    return Control_Command(handle, command, sizeof command, response, responseLength);
}

// The camera link is switched to the configuration with bit 2 of L set, as the image
// transfer expects; the baud rate is only logged.
void ConfigureCameraLink(DeviceEntry& entry, void* handle) {
    constexpr uint32_t kClResponse = protocol::kClConfigurationSize;
    constexpr uint32_t kBaudResponse = protocol::kClBaudrateAnswerSize;
    uint8_t answer[kClResponse] = {};
    if (SendShort(handle, protocol::code::GET_CL_CONFIGURATION, answer, kClResponse) == 0) {
        protocol::ClConfiguration latest = protocol::ReadClConfiguration(answer).value_or(protocol::ClConfiguration{});
        if ((latest.L & 0x4) == 0) {
            uint8_t command[kClResponse] = {};
            protocol::ClConfiguration wanted = latest;
            wanted.L = static_cast<uint8_t>(latest.L | 0x4);
            protocol::BuildClConfiguration(command, protocol::code::SET_CL_CONFIGURATION, wanted);
            uint8_t setAnswer[kClResponse] = {};
            const uint32_t result = Control_Command(handle, command, kClResponse, setAnswer, kClResponse);
            latest = protocol::ReadClConfiguration(setAnswer).value_or(protocol::ClConfiguration{});
            if (result == 0) {
                entry.clock_frequency = latest.F;
                entry.cl_param_t = latest.T;
            }
        }
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: cl_param F:%dMhz,L:0x%x,D:%d,T:0x%x",
                   latest.F / 1000000, latest.L, latest.D, latest.T);
    }
    uint8_t baud[kBaudResponse] = {};
    if (SendShort(handle, protocol::code::GET_CL_BAUDRATE, baud, kBaudResponse) == 0) {
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: cl_baud %d",
                   protocol::ReadClBaudrate(baud).value_or(0));
    }
}

void QueryUsbInterface(DeviceEntry& entry, void* handle) {
    uint32_t value = 0;
    if (Get_USB_Interface_Params(handle, &value) == 0) {
        LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: USB Zentrill connected.");
        entry.interface_params_ok = 1;
        Send_Cancel_Image(handle);
    } else {
        entry.interface_params_ok = 0;
    }
}

uint32_t FreshOpen(uint32_t n, void** ph) {
    DeviceEntry& entry = DeviceTable()[n];
    if (const uint32_t result = Check_Device_Availability(n); result != 0) {
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: Check_Device_Availability failed %d.", n);
        return result;
    }
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Set USB Communication type");
    auto device = std::make_unique<usbdev::UsbDeviceObject>(*g_bus);
    if (!device->Open(static_cast<int>(n))) {
        // Busy or not permitted: the technician reads why in the log.
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: cannot open device %d: %s", n,
                   device->OpenFailure().c_str());
        return kDeviceNotFound;
    }
    entry.UsbDevice = std::move(device);
    if (entry.UsbDevice->bHighSpeed())
        LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: HighSpeed Device recognized");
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
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Set USB Communication type.");
    entry.BulkImageIn = nullptr;
    entry.IsoImageIn = nullptr;
    FindEndpoints(entry);
    if (entry.BulkControlIn == nullptr || entry.BulkControlOut == nullptr) {
        // Nothing could talk to such a device; it is not taken for an open camera.
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: no bulk control endpoints on device %d", n);
        UndoFreshOpen(entry);
        return kDeviceNotFound;
    }
    DrainImageEndpoint(entry);
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Set USB timeouts");
    SetEndpointTimeouts(entry);
    entry.loop_count = 0;
    try {
        CreateEvents(entry, *ph);
        StartImageThread(entry, *ph);
    } catch (...) {
        UndoFreshOpen(entry);
        return kOpenOrMutex;
    }
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Create Mutex.");
    std::string why;
    const std::string mutexName = DeviceMutexName(n, g_bus->NamedObjectKey());
    entry.hMutex = platform::NamedMutex::OpenOrCreate(mutexName, &why);
    if (entry.hMutex == nullptr) {
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: Create Mutex %s failed - %s", mutexName.c_str(),
                   why.c_str());
        UndoFreshOpen(entry);
        return kOpenOrMutex;
    }
    LogMessage(kLogSteps, kPlaceholder1, "Open_Cam_Ext: Set device handle.");
    void* handle = entry.UsbDevice->Handle();
    *ph = handle;
    entry.handle.store(handle);
    ConfigureCameraLink(entry, handle);
    QueryUsbInterface(entry, handle);
    return 0;
}

// Held by the forking thread across a fork (table first, as everywhere).
void LockForFork() {
    TableLock().lock();
    LockLogForFork();
}
void UnlockAfterFork() {
    UnlockLogAfterFork();
    TableLock().unlock();
}

// Once: a thread of the library (the image thread, the emulated bus's clock, a backend's
// event thread) did not end within its limit at a close and runs on; the library stays
// mapped for the rest of the process, and a later unload happens only at its end.
void LogIfKeptLoaded(void* handle) {
    static std::atomic<bool> logged{false};
    if (platform::LibraryKeptLoaded() && !logged.exchange(true)) {
        LogMessage(kLogError, handle, "Close_Cam: a library thread did not end in time; library kept loaded");
    }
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
    lock.unlock();
    if (state == RecordState::Opening || state == RecordState::Closing) {
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: device %d is being opened or closed by another thread", n);
    } else if (*ph != nullptr && found != nullptr && state == RecordState::Free) {
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: reopen failed, because device %d was not opened before", n);
    } else {
        LogMessage(kLogError, kPlaceholder1,
                   "Open_Cam_Ext: reopen failed, because HANDLE does not match device number");
    }
}

uint32_t OpenCamExt(uint32_t n, void** ph) {
    if (ph == nullptr) {
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: no place for the handle");
        return kWrongParameter;
    }
    if (n >= kMaxDevices) {
        *ph = nullptr;
        LogMessage(kLogError, kPlaceholder1, "Open_Cam_Ext: Invalid device number");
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

// Waits until the exports inside the record, but those of this thread, are out. A
// command waiting for its answer is woken by aborting the control endpoints.
bool WaitForOtherCalls(DeviceEntry& entry) {
    const auto deadline = std::chrono::steady_clock::now() + kCallsEndWait;
    std::unique_lock<std::mutex> lock(TableLock());
    auto othersOut = [&] { return entry.calls == HoldsOnThisThread(entry); };
    bool woken = false;
    while (!othersOut()) {
        if (CallsLeft().wait_until(lock, deadline, othersOut)) break;
        if (woken) return false;
        // Their time is up: what waits on the device is made to return now.
        lock.unlock();
        for (usbdev::CCyUSBEndPoint* control : {entry.BulkControlIn, entry.BulkControlOut}) {
            if (control != nullptr) entry.UsbDevice->Driver()->AbortPipe(control->Address);
        }
        lock.lock();
        woken = true;
        if (CallsLeft().wait_for(lock, kCallsEndWait, othersOut)) break;
        return false;
    }
    return true;
}

uint32_t CloseCam(void** ph, CloseMode mode) {
    if (ph == nullptr) {
        LogMessage(kLogError, kPlaceholder1, "Close_Cam: no handle given");
        return kWrongParameter;
    }
    DeviceUse use(*ph);
    if (!use || use->state != RecordState::Open) {
        LogMessage(kLogError, kPlaceholder1, "Close_Cam: Unknown device handle");
        return kDeviceNotFound;
    }
    DeviceEntry& entry = *use;
    void* const handle = *ph;
    uint32_t remaining = 0;
    {
        std::lock_guard<std::mutex> guard(TableLock());
        if (entry.state != RecordState::Open) {
            remaining = UINT32_MAX;
        } else {
            remaining = entry.open_count -= 1;
            if (remaining == 0) {
                // From here on no export finds the record.
                entry.state = RecordState::Closing;
                entry.handle.store(nullptr);
                entry.available.store(0);
            }
        }
    }
    if (remaining == UINT32_MAX) {
        LogMessage(kLogError, kPlaceholder1, "Close_Cam: Unknown device handle");
        return kDeviceNotFound;
    }
    if (remaining != 0) {
        LogMessage(kLogOpenClose, handle, "Close_Cam: handle %p open_cout %d", handle, remaining);
        return 0;
    }
    CountLastClose();
    if (!StopImageThread(entry, handle, mode)) {
        LogMessage(kLogError, handle, "Close_Cam: Image thread did not end; device left open");
        *ph = nullptr;
        if (mode == CloseMode::Unload) {
            g_threadLeftRunning.store(true);
            return 0;
        }
        LogIfKeptLoaded(handle);
        // The thread's own hold frees the record when it ends at last.
        std::lock_guard<std::mutex> guard(TableLock());
        entry.closeByLastCall = true;
        return 0;
    }
    // A Cancel_Images waiting for the image thread's answer hears it from here.
    entry.hWaitForCancel->Set();
    if (!WaitForOtherCalls(entry)) {
        LogMessage(kLogError, handle, "Close_Cam: calls still running; the last one closes handle %p", handle);
    }
    {
        std::lock_guard<std::mutex> guard(TableLock());
        entry.closeByLastCall = true;
    }
    *ph = nullptr;
    return 0;  // `use` goes last: the last hold out frees the record
}

uint32_t CheckDeviceAvailability(uint32_t n) {
    LeaveParentDevicesAfterFork();
    uint32_t result = 0;
    if (g_bus == nullptr) {
        LogMessage(kLogError, kPlaceholder1, "Check_Device_Availability: Cannot open VEQ Device Class %d.", n);
        result = kDeviceNotFound;
    } else if (n > INT_MAX || !g_bus->IsPresent(static_cast<int>(n))) {
        LogMessage(kLogError, kPlaceholder1, "Check_Device_Availability: Cannot open VEQ Device Interface %d.", n);
        result = kDeviceNotFound;
    }
    std::unique_lock<std::mutex> lock(TableLock());
    DeviceEntry* entry = FindEntryByNumber(n);
    if (entry != nullptr && entry->state == RecordState::Open) entry->available.store(result == 0 ? 1 : 0);
    lock.unlock();
    if (entry == nullptr) {
        LogMessage(kLogError, kPlaceholder1, "Check_Device_Availability: No USB Device availiable %d.", n);
    }
    return result;
}

uint32_t GetGenerationCount(void* handle, uint32_t* count) {
    if (count == nullptr) {
        LogMessage(kLogError, handle, "Get_Generation_Count: no place for the count");
        return kWrongParameter;
    }
    *count = 0;
    if (handle == nullptr) {
        // The handle of a free record: it has no device object.
        LogMessage(kLogError, handle, "Get_Generation_Count: no UsbDevice");
        return kDeviceNotFound;
    }
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(kLogError, handle, "Get_Generation_Count: Get device failure");
        return kDeviceNotFound;
    }
    if (entry->UsbDevice == nullptr) {
        LogMessage(kLogError, handle, "Get_Generation_Count: no UsbDevice");
        return kDeviceNotFound;
    }
    const int present = entry->UsbDevice->DeviceCount();
    *count = static_cast<uint32_t>(std::clamp(present, 0, 255));
    return 0;
}

}  // namespace

std::string DeviceMutexName(uint32_t deviceNumber, const std::string& busKey) {
    char name[40] = {};
    std::snprintf(name, sizeof name, "%s_%1d", "VEQ_USB_COM_", static_cast<int>(deviceNumber));
    return NameOnBus(name, busKey);
}

usbdev::UsbBus* Bus() { return g_bus; }

void FinishClose(DeviceEntry& entry) {
    void* const handle = entry.UsbDevice != nullptr ? entry.UsbDevice->Handle() : nullptr;
    const bool released = ReleaseRecord(entry, handle, true);
    LogIfKeptLoaded(handle);
    if (!released) return;
    std::lock_guard<std::mutex> guard(TableLock());
    entry.state = RecordState::Free;
}

void LeaveParentDevicesAfterFork() {
    const uint32_t self = platform::CurrentProcessId();
    std::lock_guard<std::mutex> guard(TableLock());
    if (g_tableProcess == self || g_bus == nullptr) return;
    g_tableProcess = self;
    // The parent's records and bus are served by threads this child does not have, and
    // their devices are the parent's: they are left as they are, never freed (a free
    // would wait for those threads), and the child starts with a table and a bus of
    // its own, on which it may open cameras anew.
    AbandonDeviceTable();
    CreateDeviceTable();
    g_bus = usbdev::MakeBusFromEnvironment().release();
}

bool LibraryLoad(std::unique_ptr<usbdev::UsbBus> bus, const std::string& busError) {
    platform::EndLibraryUnload();
    CreateDeviceTable();
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] { platform::AroundFork(LockForFork, UnlockAfterFork); });
    {
        std::lock_guard<std::mutex> guard(TableLock());
        g_tableProcess = platform::CurrentProcessId();
    }
    std::string why;
    if (!MapSharedUsage(&why, bus != nullptr ? bus->NamedObjectKey() : std::string())) {
        // Without its shared block the library cannot run; it stays loaded and finds no camera.
        std::fprintf(stderr, "Tz3_Usb: shared block %s unusable: %s\n", kSharedUsageName, why.c_str());
        return false;
    }
    if (!LibraryLogOpen()) OpenLibraryLog();
    if (!busError.empty()) LogMessage(kLogError, kPlaceholder1, "%s; no camera found", busError.c_str());
    g_bus = bus.release();
    return true;
}

void LibraryUnloadAtProcessEnd() {
    auto& table = DeviceTable();
    for (std::size_t index = 0; index < table.size(); ++index) {
        DeviceEntry& entry = table[index];
        if (entry.UsbDevice == nullptr) continue;
        if (entry.open_count > 0) CountLastClose();
        CountDeviceReleased(static_cast<uint32_t>(index));
    }
    CountProcessOut();
}

// The unload runs from the loader: at the process's exit, after the exit handlers have
// destroyed the static objects (nothing here or in a library thread uses one), or from
// dlclose with the loader's lock held. Either way it joins no thread.
void LibraryUnload() {
    platform::BeginLibraryUnload();
    if (g_bus != nullptr) g_bus->PrepareForUnload();
    auto& table = DeviceTable();
    for (int index = kMaxDevices - 1; index >= 0; --index) {
        DeviceEntry& entry = table[static_cast<std::size_t>(index)];
        if (entry.UsbDevice == nullptr) continue;
        // The records above this one have been closed (or given up).
        int inUse = 0;
        for (int other = 0; other <= index; ++other) {
            inUse += table[static_cast<std::size_t>(other)].UsbDevice != nullptr ? 1 : 0;
        }
        LogMessage(kLogOpenClose, HandleColumn(0), "DLL_PROCESS_DETACH: %d open Handles found", inUse);
        // One call closes it completely, however often it was opened: no image thread may
        // outlive the library.
        void* handle = entry.UsbDevice->Handle();
        entry.open_count = 1;
        NoThrow(kDeviceNotFound, [&] { return CloseCam(&handle, CloseMode::Unload); });
    }
    UnmapSharedUsage();
    EndLibraryLog();
    if (g_threadLeftRunning.load()) {
        // A thread still uses the table and the bus: both stay to the process's end.
        AbandonDeviceTable();
    } else {
        delete g_bus;
        DestroyDeviceTable();
    }
    g_bus = nullptr;
}

void SetImageTransferSize(DeviceEntry& entry, uint32_t bytes) {
    usbdev::CCyUSBEndPoint* image = entry.BulkImageIn != nullptr ? entry.BulkImageIn : entry.IsoImageIn;
    if (image != nullptr) entry.UsbDevice->Driver()->SetTransferSize(image->Address, bytes);
}

void FindEndpoints(DeviceEntry& entry) {
    usbdev::UsbDeviceObject& device = *entry.UsbDevice;
    for (int i = 1; i < device.EndPointCount(); ++i) {
        usbdev::CCyUSBEndPoint* endpoint = device.EndPoint(i);
        const bool bulk = endpoint->Attributes == usbdev::EndpointType::Bulk;
        const bool iso = endpoint->Attributes == usbdev::EndpointType::Isochronous;
        bool image = false;
        if (bulk && endpoint->IsIn()) {
            if (endpoint == device.BulkInEndPt()) {
                entry.BulkControlIn = endpoint;
                LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: BulkControlIn found %d", i);
            } else {
                entry.BulkImageIn = endpoint;
                entry.alt_setting = 0;
                image = true;
                LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: BulkImageIn found %d", i);
            }
        } else if (bulk) {
            entry.BulkControlOut = endpoint;
            LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: BulkControlOut found %d", i);
        } else if (iso && endpoint->IsIn()) {
            entry.IsoImageIn = endpoint;
            entry.alt_setting = 1;
            image = true;
            LogMessage(kLogOpenClose, kPlaceholder1, "Open_Cam_Ext: IsoImageIn found %d", i);
        } else {
            continue;
        }
        device.Driver()->AbortPipe(endpoint->Address);
        device.Driver()->ResetPipe(endpoint->Address);
        if (image) SetImageTransferSize(entry, endpoint->MaxPktSize * entry.packets_per_request);
    }
}

}  // namespace tz3usb

using namespace tz3usb;

extern "C" {

uint32_t Open_Cam_Ext(uint32_t deviceNumber, void** handle, uint32_t) {
    return NoThrow(kOpenOrMutex, [&] { return OpenCamExt(deviceNumber, handle); });
}

uint32_t Open_Cam(uint32_t deviceNumber, void** handle) { return Open_Cam_Ext(deviceNumber, handle, 0); }

uint32_t Close_Cam(void** handle) {
    return NoThrow(kDeviceNotFound, [&] { return CloseCam(handle, CloseMode::Host); });
}

uint32_t Check_Device_Availability(uint32_t deviceNumber) {
    return NoThrow(kDeviceNotFound, [&] { return CheckDeviceAvailability(deviceNumber); });
}

uint32_t Get_Generation_Count(void* handle, uint32_t* count) {
    return NoThrow(kDeviceNotFound, [&] { return GetGenerationCount(handle, count); });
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
