#include "usblib/frame/image_thread_life.h"

#include <future>
#include <memory>
#include <system_error>

#include "platform/event.h"
#include "platform/thread_priority.h"
#include "usblib/frame/endpoints.h"
#include "usblib/image/image_thread.h"
#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

constexpr uint32_t kThreadEndWait = 1000;
// After the wait, a thread still inside a transfer is cancelled and woken this often.
constexpr uint32_t kThreadWakeInterval = 100;
// How often a close does so before it ends the thread as any library thread.
constexpr int kWakeRounds = 30;

// The record whose image thread the calling thread is, if any.
thread_local const DeviceEntry* t_imageThreadRecord = nullptr;

// Wakes an image thread that is still inside a transfer: its requests are cancelled and
// its image endpoint aborted. An unload also aborts the control reads, so that a thread
// waiting for a late command answer ends now rather than at the command's time-out.
void WakeStuckImageThread(DeviceEntry& entry, platform::EndingAt at) {
    entry.CancelEvent->Set();
    usbdev::CCyUSBEndPoint* image = ImageEndpoint(entry);
    if (image != nullptr) entry.UsbDevice->Driver()->AbortPipe(image->Address);
    if (at == platform::EndingAt::Unload && entry.BulkControlIn != nullptr) {
        entry.UsbDevice->Driver()->AbortPipe(entry.BulkControlIn->Address);
    }
    entry.hNewBufferEvent->Set();
}

}  // namespace

void StartImageThread(DeviceEntry& entry, void* handle) {
    LogMessage(kLogSteps, HandleColumn(1), "Open_Cam_Ext: Create Thread.");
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
            &entry.imageThreadExit);
    } catch (const std::system_error& error) {
        entry.thread_running.store(0);
        LogMessage(kLogDetail, handle, "Open_Cam_Ext: Create Image Thread failed - 0x%x", error.code().value());
        throw;
    }
    entry.imageThreadEnded = std::move(ended);
    LogMessage(kLogSteps, handle, "Open_Cam_Ext: Create image_thread succeeded - entry 0x%p",
               static_cast<void*>(&entry));
    if (const int why = priorityResult.get(); why != 0) {
        LogMessage(kLogDetail, handle, "Open_Cam_Ext: SetThreadPriority failed GetLastError() 0x%x", why);
    }
}

bool OnImageThreadOf(const DeviceEntry& entry) { return t_imageThreadRecord == &entry; }

// The thread is asked to end and given its second; a thread still inside a transfer then
// is cancelled and its endpoint aborted, a few times, and then ended as every library
// thread is (platform::EndLibraryThread).
bool StopImageThread(DeviceEntry& entry, void* handle, platform::EndingAt at) {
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
        bool ended = entry.imageThreadEnded->Wait(kThreadEndWait) == platform::WaitResult::Signalled;
        LogMessage(kLogOpenClose, handle, "Close_Cam: Image thread close done");
        for (int round = 0; !ended && round < kWakeRounds; ++round) {
            WakeStuckImageThread(entry, at);
            ended = entry.imageThreadEnded->Wait(kThreadWakeInterval) == platform::WaitResult::Signalled;
        }
    }
    if (entry.hImageThread.Joinable() && !platform::EndLibraryThread(entry.hImageThread, entry.imageThreadExit, at)) {
        entry.imageThreadLetGo.store(true);
        return false;
    }
    entry.imageThreadEnded.reset();
    return true;
}

}  // namespace tz3usb
