#include "usblib/device/backends/sim/camera_port.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/event.h"
#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/backends/sim/scheduler.h"

namespace usbdev::sim {
namespace {

// How long a camera that answered REBOOT waits for the host to fetch the answer before
// it restarts anyway.
constexpr std::chrono::milliseconds kRestartGrace{100};

}  // namespace

CameraPort::CameraPort(int index, const camsim::Settings& settings, camsim::TraceLog* trace,
                       Scheduler& scheduler, std::chrono::steady_clock::time_point busStart)
    : camera_(index, settings, trace),
      scheduler_(scheduler),
      rebootMs_(settings.RebootMs()),
      fastTiming_(settings.timing == camsim::Timing::Fast),
      busStart_(busStart) {}

bool CameraPort::RefreshPresence(uint64_t* generation) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!present_ && platform::ElapsedSince(leftAtTick_) >= rebootMs_) present_ = true;
    if (generation != nullptr) *generation = generation_;
    return present_;
}

bool CameraPort::IsCurrent(uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock_);
    return present_ && generation == generation_;
}

int CameraPort::AltSetting() {
    std::lock_guard<std::mutex> guard(lock_);
    return altSetting_;
}

bool CameraPort::SelectAltSetting(uint64_t generation, int setting) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!present_ || generation != generation_ || setting < 0 || setting > kHighestAltSetting) return false;
    if (setting != altSetting_) {
        // The old image endpoint is gone with its setting.
        CancelPendingLocked(pendingImageIn_, TransferStatus::Cancelled);
        altSetting_ = setting;
    }
    return true;
}

bool CameraPort::Claim(uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!present_ || generation != generation_ || claimedIn_ == generation_) return false;
    claimedIn_ = generation_;
    return true;
}

void CameraPort::ReleaseClaim(uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock_);
    if (claimedIn_ == generation) claimedIn_ = 0;
}

bool CameraPort::EndpointExistsLocked(uint8_t endpoint) const {
    const auto endpoints = EndpointsOfSetting(altSetting_);
    return std::any_of(endpoints.begin() + 1, endpoints.end(),
                       [endpoint](const EndpointDescriptor& e) { return e.address == endpoint; });
}

void CameraPort::Complete(PendingIn& transfer, TransferStatus status) {
    Overlapped& o = *transfer.overlapped;
    platform::Event* event = o.event;
    o.bytes.store(transfer.filled, std::memory_order_relaxed);
    o.status.store(status, std::memory_order_release);
    if (event != nullptr) event->Set();
}

bool CameraPort::Submit(const void* owner, uint64_t generation, uint8_t endpoint, std::span<uint8_t> buffer,
                        Overlapped& overlapped, uint32_t isoPackets) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!present_ || generation != generation_) {
        overlapped.bytes.store(0);
        overlapped.status.store(TransferStatus::NoDevice, std::memory_order_release);
        return false;
    }
    if (!EndpointExistsLocked(endpoint)) {
        overlapped.bytes.store(0);
        overlapped.status.store(TransferStatus::Failed, std::memory_order_release);
        return false;
    }
    overlapped.status.store(TransferStatus::Pending, std::memory_order_release);
    PendingIn transfer{owner, buffer, &overlapped, 0, 0, 0, nextTransferId_++};
    if (endpoint == kControlOut) {
        // The camera takes the whole telegram at once; its answer (if any) queues up
        // on the control-in pipe, possibly later.
        transfer.filled = static_cast<uint32_t>(buffer.size());
        TakeTelegramLocked(buffer);
        Complete(transfer, TransferStatus::Completed);
        return true;
    }
    if (buffer.empty()) {
        Complete(transfer, TransferStatus::Completed);
        return true;
    }
    if (endpoint == kControlIn) {
        pendingControlIn_.push_back(transfer);
        ServeControlInLocked();
        return true;
    }
    if (endpoint == kIsoImageIn) {
        transfer.isoPackets = isoPackets != 0 ? isoPackets
                                              : static_cast<uint32_t>((buffer.size() + kIsoPacket - 1) / kIsoPacket);
        overlapped.isoPackets.assign(transfer.isoPackets, IsoPacketResult{});
    }
    pendingImageIn_.push_back(transfer);
    ServeImageLocked();
    if (endpoint == kIsoImageIn && overlapped.IsPending()) {
        // An isochronous transfer ends when its frames have passed, data or not.
        const uint64_t id = transfer.id;
        const auto frames = std::chrono::microseconds(static_cast<uint64_t>(transfer.isoPackets) * kMicroframeUs);
        const uint64_t gen = generation_;
        scheduler_.After(frames, [this, id, gen] {
            std::lock_guard<std::mutex> lock(lock_);
            if (gen == generation_) ExpireIsoLocked(id);
        });
    }
    return true;
}

void CameraPort::TakeTelegramLocked(std::span<const uint8_t> telegram) {
    const camsim::Reply reply = camera_.HandleTelegram(telegram);
    if (reply.leaveBus) {
        LeaveBusLocked();
        return;
    }
    // With isochronous images the camera streams each image out as soon as it is asked
    // for, whether or not the host reads it all, so the end-of-image message follows the
    // answer at once; over bulk it follows the image's last byte.
    const uint32_t doneMessages = altSetting_ == kIsoImageSetting ? reply.imagesStarted : 0;
    if (reply.delayUs == 0) {
        DeliverLocked(reply, doneMessages);
        return;
    }
    const uint64_t gen = generation_;
    ++lateAnswersDue_;
    scheduler_.After(std::chrono::microseconds(reply.delayUs), [this, gen, reply, doneMessages] {
        std::lock_guard<std::mutex> lock(lock_);
        --lateAnswersDue_;
        if (gen == generation_ && present_) DeliverLocked(reply, doneMessages);
    });
}

void CameraPort::DeliverLocked(const camsim::Reply& reply, uint32_t doneMessages) {
    PushAnswerLocked(reply.Bytes(), reply.rebootAfterAnswer, doneMessages);
    if (reply.rebootAfterAnswer) {
        const uint64_t gen = generation_;
        restartDueIn_ = gen;
        scheduler_.After(kRestartGrace, [this, gen] {
            std::lock_guard<std::mutex> lock(lock_);
            if (restartDueIn_ == gen) restartDueIn_ = 0;
            if (gen == generation_ && present_) LeaveBusLocked();
        });
    }
    if (reply.imagesStarted != 0) ServeImageLocked();
}

void CameraPort::PushAnswerLocked(std::span<const uint8_t> answer, bool restartWhenTaken, uint32_t doneMessages) {
    if (!answer.empty()) controlIn_.Push(answer, restartWhenTaken);
    const auto done = camsim::ImageTransferDoneMessage();
    for (uint32_t i = 0; i < doneMessages; ++i) controlIn_.Push(done);
    ServeControlInLocked();
}

void CameraPort::ServeControlInLocked() {
    bool restart = false;
    while (!pendingControlIn_.empty() && !controlIn_.Empty() && !restart) {
        PendingIn& transfer = pendingControlIn_.front();
        MessageQueue::Message& message = controlIn_.Front();
        const uint32_t room = static_cast<uint32_t>(transfer.buffer.size()) - transfer.filled;
        const uint32_t n = std::min<uint32_t>(room, message.size - message.taken);
        std::copy_n(message.bytes.data() + message.taken, n, transfer.buffer.data() + transfer.filled);
        transfer.filled += n;
        message.taken = static_cast<uint16_t>(message.taken + n);
        if (message.taken == message.size) {
            restart = message.restartWhenTaken;
            controlIn_.Pop();
        }
        // A transfer ends when it is full or its telegram's last (short) packet came.
        Complete(transfer, TransferStatus::Completed);
        pendingControlIn_.pop_front();
    }
    if (restart) LeaveBusLocked();
}

void CameraPort::ServeImageLocked() {
    bool imageEnded = false;
    while (!pendingImageIn_.empty() && camera_.HasImageData()) {
        PendingIn& transfer = pendingImageIn_.front();
        if (transfer.isoPackets != 0) {
            if (!FillIsoLocked(transfer)) break;
        } else {
            const auto read = camera_.ReadImageData(transfer.buffer.data() + transfer.filled,
                                                    transfer.buffer.size() - transfer.filled);
            transfer.filled += static_cast<uint32_t>(read.bytes);
            // The image's last packet is short, which ends the transfer.
            if (read.imageEnded) {
                imageEnded = true;
                controlIn_.Push(camsim::ImageTransferDoneMessage());
            } else if (transfer.filled < transfer.buffer.size()) {
                continue;
            }
        }
        Complete(transfer, TransferStatus::Completed);
        pendingImageIn_.pop_front();
    }
    if (imageEnded) ServeControlInLocked();
}

// Fills the packets of an isochronous transfer from the image data; true when the
// transfer is done (every packet filled, or the data ran out after some came).
bool CameraPort::FillIsoLocked(PendingIn& transfer) {
    const std::size_t length = transfer.buffer.size();
    auto& packets = transfer.overlapped->isoPackets;
    while (transfer.nextPacket < transfer.isoPackets && camera_.HasImageData()) {
        const std::size_t offset = static_cast<std::size_t>(transfer.nextPacket) * kIsoPacket;
        const std::size_t room = offset < length ? std::min<std::size_t>(kIsoPacket, length - offset) : 0;
        const auto read = camera_.ReadImageData(transfer.buffer.data() + offset, room);
        IsoPacketResult& packet = packets[transfer.nextPacket];
        packet.length = static_cast<uint32_t>(room);
        packet.actual = static_cast<uint32_t>(read.bytes);
        packet.status = 0;
        transfer.filled += packet.actual;
        ++transfer.nextPacket;
    }
    return transfer.nextPacket == transfer.isoPackets || transfer.filled > 0;
}

void CameraPort::ExpireIsoLocked(uint64_t id) {
    for (auto it = pendingImageIn_.begin(); it != pendingImageIn_.end(); ++it) {
        if (it->id == id) {
            Complete(*it, TransferStatus::Completed);
            pendingImageIn_.erase(it);
            return;
        }
    }
}

void CameraPort::CancelPendingLocked(std::deque<PendingIn>& pending, TransferStatus status) {
    for (PendingIn& transfer : pending) Complete(transfer, status);
    pending.clear();
}

void CameraPort::Abort(uint64_t generation, uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(lock_);
    if (generation != generation_ || !EndpointExistsLocked(endpoint)) return;
    if (endpoint == kControlIn) {
        CancelPendingLocked(pendingControlIn_, TransferStatus::Cancelled);
        controlIn_.Clear();
    } else if (endpoint == kBulkImageIn || endpoint == kIsoImageIn) {
        CancelPendingLocked(pendingImageIn_, TransferStatus::Cancelled);
        camera_.DropImageData();
    }
}

void CameraPort::CancelTransfer(Overlapped& overlapped) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto* pending : {&pendingControlIn_, &pendingImageIn_}) {
        for (auto it = pending->begin(); it != pending->end(); ++it) {
            if (it->overlapped == &overlapped) {
                Complete(*it, TransferStatus::Cancelled);
                pending->erase(it);
                return;
            }
        }
    }
}

bool CameraPort::EndIfNothingCanCome(Overlapped& overlapped) {
    if (!fastTiming_) return false;
    std::lock_guard<std::mutex> guard(lock_);
    // An image being sent brings image data and, over bulk, the end-of-image message; a
    // restart still due (a REBOOT whose answer nobody took) ends the read with NoDevice.
    if (camera_.HasImageData() || lateAnswersDue_ != 0 || restartDueIn_ == generation_) return false;
    for (auto* pending : {&pendingControlIn_, &pendingImageIn_}) {
        for (auto it = pending->begin(); it != pending->end(); ++it) {
            // An isochronous transfer ends by itself once its frames have passed.
            if (it->overlapped == &overlapped && it->isoPackets == 0) {
                Complete(*it, TransferStatus::Cancelled);
                pending->erase(it);
                return true;
            }
        }
    }
    return false;
}

void CameraPort::CancelOwnedBy(const void* owner) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto* pending : {&pendingControlIn_, &pendingImageIn_}) {
        auto owned = [owner](const PendingIn& t) { return t.owner == owner; };
        for (PendingIn& transfer : *pending) {
            if (owned(transfer)) Complete(transfer, TransferStatus::Cancelled);
        }
        pending->erase(std::remove_if(pending->begin(), pending->end(), owned), pending->end());
    }
}

uint32_t CameraPort::FrameNumber(uint64_t generation) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!present_ || generation != generation_) return 0;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - busStart_);
    const uint32_t frame = static_cast<uint32_t>(ms.count()) + 1;
    return frame != 0 ? frame : 1;  // 0 means "device gone" to the library
}

void CameraPort::LeaveBus() {
    std::lock_guard<std::mutex> guard(lock_);
    if (present_) LeaveBusLocked();
}

void CameraPort::LeaveBusLocked() {
    present_ = false;
    ++generation_;
    leftAtTick_ = platform::TickCount();
    controlIn_.Clear();
    camera_.Restart();
    CancelPendingLocked(pendingControlIn_, TransferStatus::NoDevice);
    CancelPendingLocked(pendingImageIn_, TransferStatus::NoDevice);
}

}  // namespace usbdev::sim
