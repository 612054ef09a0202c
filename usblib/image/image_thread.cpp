#include "usblib/image/image_thread.h"

#include <mutex>
#include <optional>

#include "platform/host_event.h"
#include "protocol/error_words.h"
#include "usblib/command/device_presence.h"
#include "usblib/frame/no_throw.h"
#include "usblib/image/image_commands.h"
#include "usblib/image/image_transfer.h"
#include "usblib/image/pending_count.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

constexpr int kCancelSignalled = 0;

void FinishCancelled(DeviceEntry& entry, const ImageRequest& request) {
    if (request.status != nullptr) *request.status = protocol::usb::kCancelled;
    platform::SignalHostEvent(request.event);
    entry.done_count.fetch_add(1);
    LowerPending(entry.DWPendingBuffers);
}

// Finishes the queued requests head first, each signalled before it is removed;
// `afterEach` runs after each removal.
template <typename AfterEach>
void FinishQueueCancelled(DeviceEntry& entry, AfterEach afterEach) {
    while (const std::optional<ImageRequest> request = entry.Buffer_queue.Front()) {
        FinishCancelled(entry, *request);
        entry.Buffer_queue.Pop();
        afterEach();
    }
}

void ServeCancel(DeviceEntry& entry, void* handle) {
    LogMessage(kLogSteps, handle, "Image_Thread: CancelEvent Buffer_queue.size()  %d", entry.DWPendingBuffers.load());
    // Reset before the drain: a request queued after the drain sets it again and is served.
    entry.hNewBufferEvent->ResetEvent();
    // Requests are counted and queued under the queue's lock, so the drain finishes every
    // counted one and leaves the count at 0; one queued while the cancel runs is either
    // drained (cancelled) or queued after it (served), never counted without its request.
    entry.Buffer_queue.Drain([&](const ImageRequest& request) { FinishCancelled(entry, request); });
    // The camera is told here, between images, before Cancel_Images returns: told after
    // it, the camera would drop the image of a request queued right after the cancel.
    if (entry.interface_params_ok == 1) Send_Cancel_Image(handle);
    // CancelEvent is reset before Cancel_Images is released, so that a cancel asked right
    // after that one is not lost and its caller sees 0.
    entry.CancelEvent->ResetEvent();
    entry.hWaitForCancel->Set();
    LogMessage(kLogSteps, handle, "Image_Thread: Cancel Buffer_queue.pop done, Pending: %d, Event 0x%p, Entry 0x%p",
               entry.DWPendingBuffers.load(), static_cast<void*>(entry.hNewBufferEvent.get()),
               static_cast<void*>(&entry));
}

uint32_t TransferImageOrThrow(DeviceEntry& entry, const ImageRequest& request) {
    // Requests queued before the camera left are not sent to whatever is there now.
    if (entry.device_left.load()) return protocol::usb::kDeviceNotFound;
    std::lock_guard<std::recursive_mutex> endpoints(entry.imageEndpointLock);
    if (entry.BulkImageIn != nullptr) {
        return Get_Image_Queued_Bulk(entry, 0, request.segment, request.firstImage, request.lastImage,
                                     request.reserved, request.buffer, request.size);
    }
    if (entry.IsoImageIn != nullptr) {
        return Iso_transfer(entry, 0, request.segment, request.firstImage, request.lastImage, request.reserved,
                            request.buffer, request.size);
    }
    // The alternate setting offers no image endpoint (a change of it was refused): no
    // image can come, and the request must not pass for one that did.
    LogMessage(kLogError, entry.handle.load(), "Image_Thread: no image endpoint in alternate setting %d",
               static_cast<int>(entry.alt_setting.load()));
    return protocol::usb::kDeviceNotFound;
}

// An exception must not end the thread (and with it the host): the request fails instead.
uint32_t TransferImage(DeviceEntry& entry, const ImageRequest& request) {
    const uint32_t result =
        NoThrow(protocol::usb::kOpenOrMutex, [&] { return TransferImageOrThrow(entry, request); });
    // However the transfer ended (a block timed out, a command failed), a camera that left
    // the bus is what the host hears of.
    if (result != 0 && result != protocol::usb::kCancelled && DeviceHasLeft(entry)) return protocol::usb::kDeviceNotFound;
    return result;
}

bool HasWork(const DeviceEntry& entry) {
    return entry.DWPendingBuffers.load() > 0 && !entry.Buffer_queue.Empty();
}

void ServeOneRequest(DeviceEntry& entry, void* handle) {
    if (HasWork(entry)) {
        // Only this thread removes requests, so the head looked at is the one removed.
        ImageRequest request = *entry.Buffer_queue.Front();
        LogMessage(kLogSteps, handle, "Image_Thread: got buffer_entry: 0x%p event: 0x%p ", static_cast<void*>(&request),
                   request.event);
        const uint32_t result = TransferImage(entry, request);
        if (request.status != nullptr) *request.status = result;
        platform::SignalHostEvent(request.event);
        entry.Buffer_queue.Pop();
        LowerPending(entry.DWPendingBuffers);
        entry.done_count.fetch_add(1);
        LogMessage(kLogSteps, handle, "Image_Thread: Image done count %d, Event 0x%p, Pending %d.",
                   entry.done_count.load(), request.event, entry.DWPendingBuffers.load());
    } else {
        LogMessage(kLogSteps, handle, "Image_Thread: No Image %d, Pending %d, Entry 0x%p, Event 0x%p",
                   entry.Buffer_queue.Empty() ? 1 : 0, entry.DWPendingBuffers.load(), static_cast<void*>(&entry),
                   static_cast<void*>(entry.hNewBufferEvent.get()));
    }
    if (HasWork(entry)) {
        LogMessage(kLogQueueProgress, handle, "Image_Thread: Pending %d set hNewBufferEvent.",
                   entry.DWPendingBuffers.load());
        entry.hNewBufferEvent->Set();
    }
}

}  // namespace

void Image_Thread(DeviceEntry& entry) {
    LogMessage(kLogSteps, entry.handle.load(), "image_thread: Event prepared  0x%p - entry 0x%p", nullptr,
               static_cast<void*>(&entry));
    while (entry.thread_running.load() != 0) {
        const int signalled = platform::Event::WaitAny(*entry.CancelEvent, *entry.hNewBufferEvent);
        // The open starts this thread before it hands out the handle: read it after each
        // wait, or the cancel telegram goes out under no handle and never reaches the camera.
        void* const handle = entry.handle.load();
        LogMessage(kLogSteps, handle, "Image_Thread: Event: 0x%p(%d), Pend: %d, Entry 0x%p.",
                   static_cast<void*>(entry.hNewBufferEvent.get()), signalled, entry.DWPendingBuffers.load(),
                   static_cast<void*>(&entry));
        if (signalled == kCancelSignalled) {
            ServeCancel(entry, handle);
            continue;
        }
        entry.hNewBufferEvent->ResetEvent();
        if (entry.thread_running.load() == 0) break;
        ServeOneRequest(entry, handle);
    }
    // Whatever is still queued when the device closes is finished as cancelled.
    FinishQueueCancelled(entry, [&] {
        LogMessage(kLogSteps, entry.handle.load(), "Image_Thread: exit Buffer_queue.pop done, Buffer_queue.empty()  %d",
                   entry.Buffer_queue.Empty() ? 1 : 0);
    });
    LogMessage(kLogSteps, entry.handle.load(), "image_thread exit");
}

}  // namespace tz3usb
