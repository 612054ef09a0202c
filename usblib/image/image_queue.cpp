// The image request queue's exports: queue a buffer, count what waits, cancel, and
// read a range of images synchronously through the queue.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/host_event.h"
#include "protocol/error_words.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/no_throw.h"
#include "usblib/image/available_entry.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

constexpr uint32_t kCancelWaitMs = 5000;

// Get_Image_Queued's status word lives as long as the process: after a cancel that
// timed out the image thread may still write it when the caller has long returned.
uint32_t& QueuedStatusWord(const DeviceEntry& entry) {
    static uint32_t words[kMaxDevices] = {};
    return words[&entry - DeviceTable().data()];
}

// Whether Get_Image_Queued's event may still receive the signal of a request that an
// earlier call gave up waiting for. Only then is it reset at the start of a call: each
// image's wait consumes its own signal, and a reset costs a system call per image.
std::atomic<bool>& MayHoldLateSignal(const DeviceEntry& entry) {
    static std::atomic<bool> flags[kMaxDevices] = {};
    return flags[&entry - DeviceTable().data()];
}

namespace usb = protocol::usb;

// Whether a request's event is reset as it is queued. Get_Image_Queued resets its own
// event once per call; each image's wait then consumes the signal, so resetting it again
// per image would only cost a system call.
enum class EventReset { OnQueue, AlreadyReset };

uint32_t SetImageBuffer(void* handle, void* event, uint32_t segment, uint32_t first, uint32_t last, uint32_t reserved,
                        void* buffer, uint32_t size, uint32_t* status, EventReset reset = EventReset::OnQueue) {
    DeviceUse entry = FindAvailableEntry(handle, kLogError, "Set_Image_Buffer: Get device failure",
                                         "Set_Image_Buffer: device not avaiable");
    if (!entry) return usb::kDeviceNotFound;
    if (buffer == nullptr && size > 0) {
        LogMessage(kLogError, handle, "Set_Image_Buffer: no buffer given");
        return usb::kWrongParameter;
    }
    if (event == nullptr) {
        LogMessage(kLogError, handle, "Set_Image_Buffer: Wrong Handle for hEvent");
        return usb::kWrongParameter;
    }
    if (first != 0 && first != last) {
        LogMessage(kLogError, handle, "Set_Image_Buffer: Wrong values start must be equal to end");
        return usb::kWrongParameter;
    }
    if (status != nullptr) *status = 0;
    if (reset == EventReset::OnQueue) platform::ResetHostEvent(event);
    const ImageRequest request{event, segment, first, last, reserved, static_cast<uint8_t*>(buffer), size, status};
    if (!entry->Buffer_queue.PushCounted(request, entry->DWPendingBuffers, kMaxPendingBuffers)) {
        LogMessage(kLogError, handle, "Set_Image_Buffer: Max. DWPendingBuffers is %d.",
                   static_cast<int>(kMaxPendingBuffers));
        return usb::kWrongParameter;
    }
    // Several host threads may queue at once; the record's counter is a plain word.
    const uint32_t requests = std::atomic_ref<uint32_t>(entry->request_count).fetch_add(1) + 1;
    LogMessage(kLogSteps, handle,
               "Set_Image_Buffer: request count %d (Event: 0x%p, Start: %d, End %d), Pend: %d, Entry 0x%p, Event 0x%p.",
               requests, event, first, last, entry->DWPendingBuffers.load(), static_cast<void*>(entry.get()),
               static_cast<void*>(entry->hNewBufferEvent.get()));
    entry->hNewBufferEvent->Set();
    return 0;
}

uint32_t GetPendingBuffer(void* handle, uint32_t* count) {
    DeviceUse entry = FindAvailableEntry(handle, kLogOpenClose, "Get_Pending_Buffer: Get device failure",
                                         "Get_Pending_Buffer: device not avaiable");
    if (!entry) return usb::kDeviceNotFound;
    if (count != nullptr) *count = entry->DWPendingBuffers.load();
    return 0;
}

uint32_t CancelImages(void* handle) {
    LogMessage(kLogSteps, handle, "Cancel_Images");
    DeviceUse entry(handle);
    if (!entry || entry->CancelEvent == nullptr || entry->hWaitForCancel == nullptr) {
        LogMessage(kLogOpenClose, handle, "Cancel_Images: Get device failure");
        return usb::kDeviceNotFound;
    }
    entry->hWaitForCancel->ResetEvent();
    entry->CancelEvent->Set();
    if (entry->hWaitForCancel->Wait(kCancelWaitMs) != platform::WaitResult::Signalled) {
        LogMessage(kLogError | kLogSteps, handle, "Cancel_Images: timeout wait set buffer");
        return usb::kTimeout;
    }
    LogMessage(kLogSteps, handle, "Cancel_Images: wait set buffer done");
    return 0;
}

uint32_t GetImageQueued(void* handle, uint32_t segment, uint32_t first, uint32_t last, uint32_t reserved, void* buffer,
                        uint32_t length) {
    DeviceUse entry = FindAvailableEntry(handle, kLogError, "Get_Image_Queued: Get device failure",
                                         "Get_Image_Queued: device not avaiable");
    if (!entry) return usb::kDeviceNotFound;
    if (buffer == nullptr && length > 0) {
        LogMessage(kLogError, handle, "Get_Image_Queued: no buffer given");
        return usb::kWrongParameter;
    }
    const uint32_t count = last - first + 1;
    if (count == 0) {
        LogMessage(kLogError, handle, "Get_Image_Queued: wrong parameter start or end");
        return usb::kWrongParameter;
    }
    const uint32_t per = length / count;
    if (per == 0) {
        LogMessage(kLogError, handle, "Get_Image_Queued: wrong parameter len is %d must be greater than %d", length, 0);
        return usb::kWrongParameter;
    }
    // One call at a time: the calls share the device's event and status word, and one
    // call's wait would take another's signal. A second call waits for the first.
    std::lock_guard<std::mutex> oneCall(entry->queuedCallLock);
    platform::HostEvent& done = *entry->hdlSetImgBuf;
    uint32_t& status = QueuedStatusWord(*entry);
    if (MayHoldLateSignal(*entry).exchange(false)) done.Reset();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t image = first + i;
        const uint32_t queued = SetImageBuffer(handle, done.AsHandle(), segment, image, image, reserved,
                                               static_cast<uint8_t*>(buffer) + static_cast<std::size_t>(i) * per, per,
                                               &status, EventReset::AlreadyReset);
        // Closed meanwhile, or the queue is full of the host's own requests.
        if (queued != 0) return queued;
        if (!done.Wait(entry->image_timeout)) {
            LogMessage(kLogError, handle, "Get_Image_Queued: Timeout in read image queued; Image(s) canceled.");
            MayHoldLateSignal(*entry).store(true);
            CancelImages(handle);
            return usb::kImageQueueTimeout;
        }
        if (status != 0) {
            LogMessage(kLogError, handle, "Get_Image_Queued: ISOCH_READ_Q failed GetLastError() 0x%x", status);
            return status | 0x310000u;
        }
        LogMessage(kLogQueueProgress, handle, "Get_Image_Queued: Succeeded: Start %d, End %d, Seg.: %d", first, last,
                   segment);
    }
    return 0;
}

}  // namespace
}  // namespace tz3usb

using tz3usb::NoThrow;
namespace usb = protocol::usb;

// No exception leaves the library: one that escapes (the system out of memory) answers
// with an error word instead.
extern "C" {

TZ3_USB_API uint32_t Set_Image_Buffer(void* handle, void* event, uint32_t segment, uint32_t first, uint32_t last,
                                      uint32_t reserved, void* buffer, uint32_t size, uint32_t* status) {
    return NoThrow(usb::kOpenOrMutex, [&] {
        return tz3usb::SetImageBuffer(handle, event, segment, first, last, reserved, buffer, size, status);
    });
}

TZ3_USB_API uint32_t Get_Pending_Buffer(void* handle, uint32_t* count) {
    return NoThrow(usb::kDeviceNotFound, [&] { return tz3usb::GetPendingBuffer(handle, count); });
}

TZ3_USB_API uint32_t Cancel_Images(void* handle) {
    return NoThrow(usb::kTimeout, [&] { return tz3usb::CancelImages(handle); });
}

TZ3_USB_API uint32_t Get_Image_Queued(void* handle, uint32_t /*ignored*/, uint32_t segment, uint32_t first,
                                      uint32_t last, uint32_t reserved, void* buffer, uint32_t length) {
    return NoThrow(usb::kOpenOrMutex, [&] {
        return tz3usb::GetImageQueued(handle, segment, first, last, reserved, buffer, length);
    });
}

}  // extern "C"
