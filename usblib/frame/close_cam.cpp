#include "usblib/frame/close_cam.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>

#include "platform/event.h"
#include "platform/host_event.h"
#include "platform/named_mutex.h"
#include "platform/shared_library.h"
#include "protocol/error_words.h"
#include "usblib/frame/image_thread_life.h"
#include "usblib/frame/shared_usage.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

using protocol::usb::kDeviceNotFound;
using protocol::usb::kWrongParameter;

// How long a close waits for the exports still inside the record (a command waiting for
// the device mutex or its answer) before it leaves the freeing to the last of them.
constexpr auto kCallsEndWait = std::chrono::milliseconds(1000);

// Lines without a handle of their own carry 1 in the handle column.
void* const kNoHandleColumn = HandleColumn(1);

// Once: a thread of the library (the image thread, the emulated bus's clock, a backend's
// event thread) did not end within its limit at a close and runs on; the library stays
// mapped for the rest of the process, and a later unload happens only at its end.
void LogIfKeptLoaded(void* handle) {
    static std::atomic<bool> logged{false};
    if (platform::LibraryKeptLoaded() && !logged.exchange(true)) {
        LogMessage(kLogError, handle, "Close_Cam: a library thread did not end in time; library kept loaded");
    }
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

// Takes one open off the record under the table lock: the open count left, or
// UINT32_MAX when the record was closed under the caller. The last one takes the record
// out of every export's reach.
uint32_t CountOneClose(DeviceEntry& entry) {
    std::lock_guard<std::mutex> guard(TableLock());
    if (entry.state != RecordState::Open) return UINT32_MAX;
    const uint32_t remaining = entry.open_count -= 1;
    if (remaining == 0) {
        entry.state = RecordState::Closing;
        entry.handle.store(nullptr);
        entry.available.store(0);
    }
    return remaining;
}

}  // namespace

bool ReleaseRecord(DeviceEntry& entry, void* handle, bool logClosed) {
    if (!StopImageThread(entry, handle, platform::EndingAt::Close)) {
        LogMessage(kLogError, handle, "Close_Cam: Image thread did not end; device left open");
        return false;
    }
    entry.hMutex.reset();
    entry.hNewBufferEvent.reset();
    entry.hWaitForCancel.reset();
    entry.CancelEvent.reset();
    entry.hdlSetImgBuf.reset();
    CountDeviceReleased(static_cast<uint32_t>(RecordIndex(entry)));
    if (logClosed) LogMessage(kLogOpenClose, handle, "Close_Cam: handle %p closed", handle);
    entry.BulkControlIn = entry.BulkControlOut = entry.BulkImageIn = entry.IsoImageIn = nullptr;
    // A later device may be given the same driver handle; a stale one must not find this record.
    entry.handle.store(nullptr);
    entry.UsbDevice->Close();
    entry.UsbDevice.reset();
    return true;
}

void FinishClose(DeviceEntry& entry) {
    void* const handle = entry.UsbDevice != nullptr ? entry.UsbDevice->Handle() : nullptr;
    const bool released = ReleaseRecord(entry, handle, true);
    LogIfKeptLoaded(handle);
    if (!released) return;
    std::lock_guard<std::mutex> guard(TableLock());
    entry.state = RecordState::Free;
}

uint32_t CloseCam(void** ph, platform::EndingAt at) {
    if (ph == nullptr) {
        LogMessage(kLogError, kNoHandleColumn, "Close_Cam: no handle given");
        return kWrongParameter;
    }
    DeviceUse use(*ph);
    if (!use || use->state != RecordState::Open) {
        LogMessage(kLogError, kNoHandleColumn, "Close_Cam: Unknown device handle");
        return kDeviceNotFound;
    }
    DeviceEntry& entry = *use;
    void* const handle = *ph;
    const uint32_t remaining = CountOneClose(entry);
    if (remaining == UINT32_MAX) {
        LogMessage(kLogError, kNoHandleColumn, "Close_Cam: Unknown device handle");
        return kDeviceNotFound;
    }
    if (remaining != 0) {
        LogMessage(kLogOpenClose, handle, "Close_Cam: handle %p open_cout %d", handle, remaining);
        return 0;
    }
    CountLastClose();
    if (!StopImageThread(entry, handle, at)) {
        LogMessage(kLogError, handle, "Close_Cam: Image thread did not end; device left open");
        *ph = nullptr;
        if (at == platform::EndingAt::Unload) return 0;
        LogIfKeptLoaded(handle);
        // The thread's own hold frees the record when it ends at last.
        std::lock_guard<std::mutex> guard(TableLock());
        entry.closeByLastCall = true;
        return 0;
    }
    // A Cancel_Images waiting for the image thread's answer hears it from here.
    entry.hWaitForCancel->Set();
    if (OnImageThreadOf(entry)) {
        // From the error callback: the calls still inside (a Get_Image_Queued waiting for
        // this very thread's image) end only once the callback has returned, so the close
        // does not wait for them; the last one out frees the record.
        LogMessage(kLogOpenClose, handle, "Close_Cam: closed from the image thread; the last call out frees the record");
    } else if (!WaitForOtherCalls(entry)) {
        LogMessage(kLogError, handle, "Close_Cam: calls still running; the last one closes handle %p", handle);
    }
    {
        std::lock_guard<std::mutex> guard(TableLock());
        entry.closeByLastCall = true;
    }
    *ph = nullptr;
    return 0;  // `use` goes last: the last hold out frees the record
}

}  // namespace tz3usb
