#include "usblib/command/bulk_transfer.h"

#include <array>

#include "platform/named_mutex.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

using LockResult = platform::NamedMutex::LockResult;

constexpr uint32_t kDoneSize = protocol::kImageTransferDoneSize;

bool Holds(LockResult result) { return result == LockResult::Acquired || result == LockResult::Abandoned; }

// The end-of-image message has not been seen by any command: read it here. False when
// it did not come.
bool ReadDoneMessage(DeviceEntry& entry, void* handle) {
    LogMessage(kLogDetail, handle, "Bulk_transfer: no flag IMAGE_TRANSFER_DONE_MSG");
    entry.BulkControlIn->SetXferSize(kDoneSize);
    std::array<uint8_t, 20> message{};
    uint32_t length = kDoneSize;
    entry.BulkControlIn->XferData(message.data(), length);
    if (protocol::ReadU16(message.data()) == protocol::code::IMAGE_TRANSFER_DONE_MSG) {
        LogMessage(kLogDetail, handle, "Bulk_transfer: IMAGE_TRANSFER_DONE_MSG received %d", length);
        return true;
    }
    LogMessage(kLogError, handle, "Bulk_transfer: no IMAGE_TRANSFER_DONE_MSG so image lost");
    return false;
}

}  // namespace

uint32_t Bulk_transfer(DeviceEntry& entry) {
    void* const handle = entry.handle.load();
    if (entry.available.load() == 0) {
        LogMessage(kLogError, handle, "wait_for_transfer_end: device not avaiable");
        return protocol::usb::kDeviceNotFound;
    }
    const uint32_t wait = DeviceMutexWait(entry);
    uint32_t result = 0;
    const LockResult first = entry.hMutex->Lock(wait);
    if (first == LockResult::Acquired) {
        LogMessage(kLogDetail, handle, "Bulk_transfer: got mutex wait for IMAGE_TRANSFER_DONE_MSG");
        if (entry.image_done_flag.load() != 0) {
            LogMessage(kLogDetail, handle, "Bulk_transfer: flag IMAGE_TRANSFER_DONE_MSG received");
        } else if (!ReadDoneMessage(entry, handle)) {
            result = protocol::usb::kImageLost;
        }
    } else if (first == LockResult::Abandoned) {
        LogMessage(kLogDetail, handle, "Bulk_transfer: Mutex abandoned");
        entry.hMutex->Unlock();
        return 0;
    } else {
        LogMessage(kLogDetail, handle, "Bulk_transfer: Timeout waiting for Mutex");
        if (!Holds(entry.hMutex->Lock(wait))) {
            LogMessage(kLogDetail, handle, "Bulk_transfer: second Timeout waiting for Mutex");
            return 0;
        }
        if (entry.image_done_flag.load() == 0) {
            LogMessage(kLogError, handle, "Bulk_transfer: no IMAGE_TRANSFER_DONE_MSG flag");
            result = protocol::usb::kImageLost;
        }
    }
    if (!entry.hMutex->Unlock()) LogMessage(kLogError, handle, "Bulk_transfer: release Mutex failed");
    return result;
}

}  // namespace tz3usb
