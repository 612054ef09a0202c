// One image over the bulk image endpoint: ask the camera for it, read it in blocks with
// up to four requests in flight, watch for a cancel and for the device leaving the bus,
// collect what a short block left in the camera, wait for the end-of-image message,
// and unpack 12-bit packed data in place.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "protocol/error_words.h"
#include "usblib/command/bulk_transfer.h"
#include "usblib/image/image_blocks.h"
#include "usblib/image/image_command_failure.h"
#include "usblib/image/image_commands.h"
#include "usblib/image/image_transfer.h"
#include "usblib/image/transfer_slots.h"
#include "usblib/image/unpack12.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

namespace usb = protocol::usb;

// The wait for the bytes a short block left behind in the camera.
constexpr uint32_t kCollectWaitMs = 200;

// No block is waited for without limit: a camera that has stopped sending, or sent a
// shorter image than the buffer holds, must not hold the queue for ever. A new image's
// first block may take the exposure first (it gets two waits, below).
uint32_t WaitPerBlock(const DeviceEntry& entry, uint32_t timeoutOverride, uint32_t first) {
    if (timeoutOverride != 0) return timeoutOverride;
    return first == 0 ? entry.transfer_timeout.load() : entry.image_timeout.load();
}

// The frame number as the driver tells it; nothing when it cannot tell. Only a told 0
// means the device has left the bus: a backend without frame numbers is not a lost device.
bool DeviceGone(const std::optional<uint32_t>& frame) { return frame.has_value() && *frame == 0; }

class BulkImage {
public:
    BulkImage(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t first, uint8_t* buffer, const ImageBlocks& blocks)
        : entry_(entry),
          handle_(entry.handle.load()),
          device_(*entry.UsbDevice->Driver()),
          endpoint_(*entry.BulkImageIn),
          imageNumber_(static_cast<int>(entry.image_number.load())),
          first_(first),
          waitPerBlock_(WaitPerBlock(entry, timeoutOverride, first)),
          buffer_(buffer),
          blocks_(blocks),
          slots_(device_, endpoint_.Address, blocks.Slots()) {}

    bool CancelledBeforeRequest() {
        if (!entry_.CancelEvent->IsSet()) return false;
        LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk %d: CancelEvent before request", imageNumber_);
        return true;
    }

    void StartBlock(uint32_t block, uint32_t slot) {
        uint8_t* address = buffer_ + blocks_.OffsetOf(block);
        const uint32_t bytes = entry_.LTransSize[block];
        slots_.Start(slot, {address, bytes});
        if (block < slots_count()) {
            LogMessage(kLogBulkBlocks, handle_, "Get_Image_Queued_Bulk %d: setup %d adr %p size %d", imageNumber_,
                       block, static_cast<void*>(address), bytes);
        } else {
            LogMessage(kLogBulkBlocks, handle_, "Get_Image_Queued_Bulk %d: setup %d %d adr %p size %d", imageNumber_,
                       block, slot, static_cast<void*>(address), bytes);
        }
    }

    void ReadBlocks() {
        frame_ = device_.CurrentFrameNumber();
        for (uint32_t block = 0; block < slots_count(); ++block) StartBlock(block, block);
        for (uint32_t i = 0; i < entry_.loop_count; ++i) ServeBlock(i);
    }

    // Returns the image's result, which a missing end-of-image message turns into a failure.
    uint32_t FinishData() {
        if (!DeviceGone(frame_) && !endedEarly_) {
            CollectMissing();
            if (!cancelled_) AwaitImageEnd();
            LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk %d done: current frame number %d",
                       imageNumber_, device_.CurrentFrameNumber().value_or(0));
        }
        if (result_ != 0 || DeviceGone(frame_)) slots_.Reset();
        return result_;
    }

    // Bytes of the image in the buffer: all that was asked for, or what came before the
    // camera ended a shorter image.
    uint64_t ImageBytes() const { return endedEarly_ ? imageBytes_ : blocks_.Total(); }

private:
    uint32_t slots_count() const { return blocks_.Slots(); }

    // Lowers the loop end to the requests already in flight; never raises it, so that
    // no block beyond the image (nor beyond LTransSize) is waited for.
    void StopAfterInFlight(uint32_t i) { entry_.loop_count = std::min(entry_.loop_count, i + slots_count()); }

    void ServeBlock(uint32_t i) {
        const uint32_t slot = i % slots_count();
        uint32_t received = 0;
        int signalled = WaitForBlock(i, slot);
        if (signalled == 0) {
            received = slots_.Received(slot).value_or(0);
            LogMessage(kLogBulkBlocks, handle_, "Get_Image_Queued_Bulk %d: dataxfer done loop %d %d", imageNumber_, i,
                       slot);
        } else if (signalled == 1) {
            OnCancel(i, slot);
        } else {
            received = slots_.Received(slot).value_or(0);
            OnTimeout(i, slot, received);
        }
        uint32_t& expected = entry_.LTransSize[i];
        if (signalled == 0 && received < expected && !cancelled_ && !timedOut_ && ImageEnded(i, received)) return;
        if (!cancelled_ && !timedOut_ && received != expected) {
            LogMessage(kLogError, handle_, "Get_Image_Queued_Bulk %d: error Transfer length is %d should be %d loop %d",
                       imageNumber_, received, expected, i);
        }
        expected -= std::min(received, expected);
        if (!cancelled_) {
            frame_ = device_.CurrentFrameNumber();
            if (DeviceGone(frame_)) {
                slots_.Abort();
                StopAfterInFlight(i);
                cancelled_ = true;
                LogMessage(kLogError, handle_, "Get_Image_Queued_Bulk %d: error current_frame_number is 0 loop %d %d",
                           imageNumber_, i, slot);
                result_ = usb::kDeviceNotFound;
                return;
            }
        }
        const uint32_t next = i + slots_count();
        if (result_ == 0 && next < entry_.loop_count) StartBlock(next, slot);
    }

    // 0 the block's request ended, 1 a cancel came, -1 time-out. The first block of a
    // new image may take two waits: the camera starts exposing only on the request.
    int WaitForBlock(uint32_t i, uint32_t slot) {
        for (;;) {
            const int signalled = platform::Event::WaitAny(slots_.EventOf(slot), *entry_.CancelEvent, waitPerBlock_);
            if (signalled != -1 || first_ != 0 || i != 0 || addedWaits_ >= 1) return signalled;
            LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk %d: timeout first dataxfer continue %d %d",
                       imageNumber_, i, slot);
            ++addedWaits_;
        }
    }

    // A short block ends the camera's transfer. When the camera's end-of-image message
    // follows, its image was shorter than the buffer and has arrived whole: the blocks
    // still in flight are given up and nothing is missing. Without the message the
    // bytes are missing, as before.
    bool ImageEnded(uint32_t i, uint32_t received) {
        if (Bulk_transfer(entry_) != 0) return false;
        slots_.Abort();
        endedEarly_ = true;
        imageBytes_ = blocks_.OffsetOf(i) + received;
        for (uint32_t k = i; k < entry_.loop_count; ++k) entry_.LTransSize[k] = 0;
        entry_.loop_count = i + 1;
        LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk %d: image ended in block %d, %llu bytes",
                   imageNumber_, i, static_cast<unsigned long long>(imageBytes_));
        return true;
    }

    void OnCancel(uint32_t i, uint32_t slot) {
        LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk %d: CancelEvent dataxfer loop %d %d",
                   imageNumber_, i, slot);
        slots_.Abort();
        result_ = usb::kCancelled;
        if (!cancelled_) {
            Send_Cancel_Image(handle_);
            LogMessage(kLogImageTransfer, handle_, "Get_Image_Queued_Bulk: cancel_set %d %d", entry_.loop_count,
                       i + slots_count());
            StopAfterInFlight(i);
        }
        cancelled_ = true;
    }

    void OnTimeout(uint32_t i, uint32_t slot, uint32_t received) {
        slots_.Abort();
        LogMessage(kLogError, handle_, "Get_Image_Queued_Bulk: timeout dataxfer loop %d %d size %d", i, slot, received);
        result_ = usb::kTimeout;
        if (!timedOut_) {
            Send_Cancel_Image(handle_);
            StopAfterInFlight(i);
        }
        timedOut_ = true;
    }

    // Without the camera's end-of-image message the data cannot be trusted to be this
    // image (a camera sending more than was asked for is still sending it). The camera is
    // told to stop, and the endpoint reset below drops what it still holds, so that the
    // next image starts clean.
    void AwaitImageEnd() {
        const uint32_t ended = Bulk_transfer(entry_);
        if (ended == 0 || result_ != 0) return;
        result_ = ended;
        slots_.Abort();
        Send_Cancel_Image(handle_);
    }

    // Bytes a short block left in the camera would arrive at the start of the next
    // image; they are read and thrown away. They go to a scratch buffer of the library,
    // not to the caller's image, whose blocks that did arrive stay intact.
    void CollectMissing() {
        std::vector<uint8_t> scratch;
        for (uint32_t k = 0; k < blocks_.count; ++k) {
            const uint32_t missing = entry_.LTransSize[k];
            if (missing == 0) continue;
            scratch.resize(missing);
            LogMessage(kLogDetail | kLogImageTransfer, handle_, "Get_Image_Queued_Bulk cancel %d: setup adr %p size %d",
                       imageNumber_, static_cast<void*>(scratch.data()), missing);
            slots_.Start(0, scratch);
            if (slots_.EventOf(0).Wait(kCollectWaitMs) == platform::WaitResult::Signalled) {
                LogMessage(kLogDetail, handle_, "Get_Image_Queued_Bulk cancel %d: dataxfer done loop %d ", imageNumber_,
                           k);
                continue;
            }
            const uint32_t received = slots_.Received(0).value_or(0);
            slots_.Abort();
            LogMessage(cancelled_ ? kLogDetail : kLogDetail | kLogError, handle_,
                       "Get_Image_Queued_Bulk cancel %d: timeout dataxfer loop %d size %d", imageNumber_, k, received);
            return;
        }
    }

    DeviceEntry& entry_;
    void* handle_;
    usbdev::BackendDevice& device_;
    usbdev::CCyUSBEndPoint& endpoint_;
    int imageNumber_;
    uint32_t first_;
    uint32_t waitPerBlock_;
    uint8_t* buffer_;
    ImageBlocks blocks_;
    TransferSlots slots_;
    std::optional<uint32_t> frame_;
    uint32_t result_ = 0;
    uint32_t addedWaits_ = 0;
    bool cancelled_ = false;
    bool timedOut_ = false;
    bool endedEarly_ = false;
    uint64_t imageBytes_ = 0;
};

}  // namespace

uint32_t Get_Image_Queued_Bulk(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                               uint32_t /*last*/, uint32_t /*reserved*/, uint8_t* buffer, uint32_t size) {
    void* const handle = entry.handle.load();
    const int imageNumber = static_cast<int>(entry.image_number.load());
    entry.loop_count = 1;
    const uint32_t maxPacket = entry.BulkImageIn->MaxPktSize;
    const bool packed = entry.interface_param == 1;
    // Packed, the camera sends 3 bytes for every 2 of the buffer's pixels, an odd last
    // pixel in a whole group of its own.
    const uint32_t pixels = size / 2;
    const uint32_t bytes = packed ? static_cast<uint32_t>(Packed12Size(pixels)) : size;
    // A one-pixel packed image (3 bytes) is longer than its buffer (2): it is read aside.
    std::array<uint8_t, 4> onePixel{};
    uint8_t* const target = packed && bytes > size ? onePixel.data() : buffer;
    if (maxPacket == 0 || entry.packets_per_request == 0) return usb::kWrongParameter;
    const ImageBlocks blocks = PlanImageBlocks(bytes, maxPacket, entry.packets_per_request);
    if (blocks.count > kMaxTransferBlocks) {
        LogMessage(kLogError, handle, "Get_Image_Queued_Bulk %d: size %d needs %d blocks, more than %d", imageNumber,
                   bytes, blocks.count, static_cast<int>(kMaxTransferBlocks));
        return usb::kWrongParameter;
    }
    if (packed) std::memset(buffer, 0xFF, size);
    for (uint32_t k = 0; k < blocks.count; ++k) entry.LTransSize[k] = blocks.BytesOf(k);
    entry.loop_count = blocks.count;
    LogMessage(kLogImageTransfer, handle, "Get_Image_Queued_Bulk %d: size %d MaxPktSize %d TransferFlag %d",
               imageNumber, bytes, maxPacket, 0);
    entry.image_done_flag.store(0);

    BulkImage image(entry, timeoutOverride, first, target, blocks);
    const uint32_t started = platform::SystemClock().TickCount();
    if (image.CancelledBeforeRequest()) return usb::kCancelled;
    // Linux has no idle sleep to hold off during an image; the line stays for the log's readers.
    LogMessage(kLogDetail, handle, "Get_Image_Queued: SetThreadExecutionState(ES_SYSTEM_REQUIRED)");
    entry.UsbDevice->Driver()->SetTransferSize(entry.BulkImageIn->Address,
                                               ImageTransferSize(maxPacket, entry.packets_per_request));
    if (const uint32_t asked = AskForImage(handle, segment, first); asked != 0) {
        LogMessage(kLogError, handle, "Get_Image_Queued_Bulk %d: err %x returned from image command", imageNumber,
                   asked);
        return ImageCommandFailure(entry, *entry.BulkImageIn, asked);
    }
    image.ReadBlocks();
    const uint32_t result = image.FinishData();
    LogMessage(kLogImageTransfer, handle, "Get_Image_Queued_Bulk %d: image received in %06dms err=0x%x", imageNumber,
               (platform::SystemClock().TickCount() - started) % 1000000, result);
    if (packed) {
        // A shorter image than the buffer ends in whole groups: they are unpacked as they came.
        const uint64_t arrived = image.ImageBytes();
        if (arrived == bytes) {
            UnpackPixels12InPlace(target, pixels);
        } else {
            Unpack12InPlace(target, static_cast<std::size_t>(arrived));
        }
        if (target != buffer) std::memcpy(buffer, target, size);
    }
    ++entry.image_number;
    if (result != 0) ++entry.error_count;
    return result;
}

}  // namespace tz3usb
