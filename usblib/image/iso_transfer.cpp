// One image over the isochronous image endpoint: ask the camera for it, read it in
// blocks with up to four requests in flight, look for a cancel before each block, poll
// the last block instead of waiting for it, then wait for the end-of-image message and
// always end with the endpoint aborted and the camera told to stop.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "protocol/error_words.h"
#include "usblib/command/bulk_transfer.h"
#include "usblib/image/image_blocks.h"
#include "usblib/image/image_command_failure.h"
#include "usblib/image/image_commands.h"
#include "usblib/image/image_transfer.h"
#include "usblib/image/transfer_slots.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

namespace usb = protocol::usb;

// The last block is not waited for; this pause gives it time to arrive.
constexpr uint32_t kLastBlockPauseMs = 25;
// High-speed isochronous requests are made of whole 8-packet groups (one per frame).
constexpr uint32_t kPacketsPerFrame = 8;

uint32_t PacketsFor(uint32_t bytes, uint32_t maxPacket) { return (bytes + maxPacket - 1) / maxPacket; }

class IsoImage {
public:
    IsoImage(DeviceEntry& entry, uint32_t waitPerBlock, uint32_t first, uint8_t* buffer, const ImageBlocks& blocks)
        : entry_(entry),
          handle_(entry.handle.load()),
          device_(*entry.UsbDevice->Driver()),
          maxPacket_(entry.IsoImageIn->MaxPktSize),
          first_(first),
          waitPerBlock_(waitPerBlock),
          buffer_(buffer),
          blocks_(blocks),
          counts_(blocks.count + 2, 0),
          loops_(blocks.count),
          slots_(device_, entry.IsoImageIn->Address, blocks.Slots()) {
        for (uint32_t k = 0; k < blocks.count; ++k) counts_[k] = blocks.BytesOf(k);
    }

    void LogPlan(uint32_t size) {
        LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: size %d MaxPktSize %d", size, maxPacket_);
        LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: last block LTransSize[%d] %d iNumLoops %d", loops_ - 1,
                   counts_[loops_ - 1], loops_);
    }

    bool CancelledBeforeRequest() {
        if (!entry_.CancelEvent->IsSet()) return false;
        LogMessage(kLogImageTransfer, handle_, "Iso_transfer: CancelEvent before request");
        return true;
    }

    void LogFrameNumber() {
        LogMessage(kLogImageTransfer, handle_, "Iso_transfer: current frame number %d",
                   device_.CurrentFrameNumber().value_or(0));
    }

    void ReadBlocks() {
        for (uint32_t block = 0; block < Slots(); ++block) {
            StartBlock(block, block);
            LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: setup adr %p size %d",
                       static_cast<void*>(AddressOf(block)), counts_[block]);
        }
        uint32_t i = 0;
        for (; i + 1 < loops_; ++i) {
            if (!ServeBlock(i)) break;
        }
        PollLastBlock(i);
    }

    // Returns the image's result, which a missing end-of-image message turns into a failure.
    uint32_t Finish() {
        const uint32_t ended = Bulk_transfer(entry_);
        if (result_ == 0) result_ = ended;
        slots_.Abort();
        slots_.Reset();
        Send_Cancel_Image(handle_);
        return result_;
    }

private:
    uint32_t Slots() const { return blocks_.Slots(); }
    uint8_t* AddressOf(uint32_t block) const { return buffer_ + blocks_.OffsetOf(block); }

    void StartBlock(uint32_t block, uint32_t slot) {
        slots_.Start(slot, {AddressOf(block), counts_[block]}, PacketsFor(counts_[block], maxPacket_));
    }

    // False when the loop ends here (a block timed out).
    bool ServeBlock(uint32_t i) {
        const uint32_t slot = i % Slots();
        if (entry_.CancelEvent->IsSet()) OnCancel(i, slot);
        if (!WaitForBlock(i, slot)) {
            const uint32_t received = slots_.Received(slot).value_or(0);
            slots_.Abort();
            slots_.Reset();
            LogMessage(kLogError, handle_, "Iso_transfer: timeout dataxfer loop %d %d size %d", i, slot, received);
            result_ = usb::kTimeout;
            return false;
        }
        const uint32_t received = slots_.Received(slot).value_or(0);
        LogMessage(kLogDetail, handle_, "Iso_transfer: dataxfer done loop %d %d", i, slot);
        if (!cancelled_ && received != counts_[i]) NoteShortBlock(i, received);
        counts_[i] -= std::min(received, counts_[i]);
        StartFollowing(i, slot);
        return true;
    }

    // The camera streams its image and then stops: the first short block is where an
    // image shorter than the buffer ended, and the empty blocks behind it are expected.
    // Data after a short block means packets were lost on the way.
    void NoteShortBlock(uint32_t i, uint32_t received) {
        if (!dataEnded_ && received < counts_[i]) {
            dataEnded_ = true;
            LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: image data ended in block %d after %d of %d bytes", i,
                       received, counts_[i]);
            return;
        }
        if (dataEnded_ && received == 0) return;
        LogMessage(kLogError, handle_, "Iso_Transfer: error Transfer length is %d should be %d loop %d", received,
                   counts_[i], i);
    }

    void OnCancel(uint32_t i, uint32_t slot) {
        LogMessage(kLogImageTransfer, handle_, "Iso_transfer: CancelEvent dataxfer loop %d %d", i, slot);
        slots_.Abort();
        result_ = usb::kCancelled;
        if (!cancelled_) {
            Send_Cancel_Image(handle_);
            // Only the requests in flight are still served; never more blocks than the image has.
            loops_ = std::min(loops_, i + Slots());
        }
        cancelled_ = true;
    }

    // False on time-out. The first block of a new image may take two waits.
    bool WaitForBlock(uint32_t i, uint32_t slot) {
        for (;;) {
            if (slots_.EventOf(slot).Wait(waitPerBlock_) == platform::WaitResult::Signalled) return true;
            if (first_ != 0 || i != 0 || addedWaits_ >= 1) return false;
            LogMessage(kLogImageTransfer, handle_, "Iso_transfer: timeout first dataxfer continue %d %d", i, slot);
            ++addedWaits_;
        }
    }

    void StartFollowing(uint32_t i, uint32_t slot) {
        const uint32_t next = i + Slots();
        if (next + 1 < loops_) {
            StartBlock(next, slot);
            LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: setup %d %d adr %p size %d", next, slot,
                       static_cast<void*>(AddressOf(next)), counts_[next]);
        } else if (next + 1 == loops_) {
            const uint32_t count = counts_[next];
            const uint32_t packets = count / maxPacket_ / kPacketsPerFrame * kPacketsPerFrame;
            counts_[next] = packets * maxPacket_;
            if (count % maxPacket_ != 0) {
                LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: change last transfer from %d to %d", count,
                           counts_[next]);
            }
            slots_.Start(slot, {AddressOf(next), counts_[next]}, packets);
        }
    }

    void PollLastBlock(uint32_t i) {
        platform::SystemClock().Sleep(kLastBlockPauseMs);
        const uint32_t slot = i % Slots();
        const std::optional<uint32_t> received = slots_.Received(slot);
        if (!received)
            LogMessage(kLogImageTransfer, handle_, "Iso_Transfer: last dataxfer return error %x %d", EINPROGRESS,
                       EINPROGRESS);
        LogMessage(kLogDetail, handle_, "Iso_transfer: last dataxfer loop %d %d len %d", i, slot,
                   received ? static_cast<int>(*received) : -1);
    }

    DeviceEntry& entry_;
    void* handle_;
    usbdev::BackendDevice& device_;
    uint32_t maxPacket_;
    uint32_t first_;
    uint32_t waitPerBlock_;
    uint8_t* buffer_;
    ImageBlocks blocks_;
    std::vector<uint32_t> counts_;  // per block: bytes to read, then bytes still missing
    uint32_t loops_;                // N, lowered by a cancel
    TransferSlots slots_;
    uint32_t result_ = 0;
    uint32_t addedWaits_ = 0;
    bool cancelled_ = false;
    bool dataEnded_ = false;
};

}  // namespace

uint32_t Iso_transfer(DeviceEntry& entry, uint32_t timeoutOverride, uint32_t segment, uint32_t first,
                      uint32_t /*last*/, uint32_t /*reserved*/, uint8_t* buffer, uint32_t size) {
    if (entry.IsoImageIn == nullptr) return usb::kDeviceNotFound;
    void* const handle = entry.handle.load();
    const uint32_t maxPacket = entry.IsoImageIn->MaxPktSize;
    if (maxPacket == 0 || entry.packets_per_request == 0) return usb::kWrongParameter;
    const ImageBlocks blocks = PlanImageBlocks(size, maxPacket, entry.packets_per_request);
    const uint32_t waitPerBlock =
        timeoutOverride != 0 ? timeoutOverride : (first == 0 ? entry.transfer_timeout.load() : entry.image_timeout.load());

    IsoImage image(entry, waitPerBlock, first, buffer, blocks);
    image.LogPlan(size);
    const uint32_t started = platform::SystemClock().TickCount();
    if (image.CancelledBeforeRequest()) return usb::kCancelled;
    usbdev::CCyUSBEndPoint* sizeEndpoint = entry.BulkImageIn != nullptr ? entry.BulkImageIn : entry.IsoImageIn;
    entry.UsbDevice->Driver()->SetTransferSize(sizeEndpoint->Address,
                                               ImageTransferSize(maxPacket, entry.packets_per_request));
    // A message seen before this image's request belongs to an earlier image: only one
    // seen from now on tells that this image ended.
    entry.image_done_flag.store(0);
    if (const uint32_t asked = AskForImage(handle, segment, first); asked != 0) {
        LogMessage(kLogError, handle, "Iso_transfer: err %x returned from image command", asked);
        return ImageCommandFailure(entry, *entry.IsoImageIn, asked);
    }
    image.LogFrameNumber();
    image.ReadBlocks();
    const uint32_t result = image.Finish();
    image.LogFrameNumber();
    LogMessage(kLogImageTransfer, handle, "Iso_transfer: image received in %06dms ",
               (platform::SystemClock().TickCount() - started) % 1000000);
    return result;
}

}  // namespace tz3usb
