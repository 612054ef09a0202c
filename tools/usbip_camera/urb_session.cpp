#include "tools/usbip_camera/urb_session.h"

#include <algorithm>
#include <thread>

#include "tools/usbip_camera/default_pipe.h"

namespace usbip {
namespace {

// The largest request taken: far above any transfer the library makes (its pieces are at
// most 1 MiB), small enough that a bad length cannot exhaust memory.
constexpr int32_t kMaxTransferLength = 16 << 20;
constexpr int32_t kMaxIsoPackets = 8192;
// What one client may have pending at once: a host controller's queues are bounded too
// (Linux lends usbfs 16 MiB), and a client that asks for more is not served.
constexpr std::size_t kMaxPendingBytes = 64u << 20;
constexpr std::size_t kMaxPendingRequests = 1024;
// How often a session without completions looks whether its camera is still on the bus.
constexpr uint32_t kPresenceLookMs = 20;
constexpr uint32_t kShortNotOk = 0x0001;  // URB_SHORT_NOT_OK
constexpr int32_t kStatusShortRead = -121;  // -EREMOTEIO

void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

int32_t StatusOf(usbdev::TransferStatus status) {
    switch (status) {
        case usbdev::TransferStatus::Completed: return 0;
        case usbdev::TransferStatus::Cancelled: return kStatusUnlinked;
        case usbdev::TransferStatus::NoDevice: return kStatusNoDevice;
        default: return kStatusStall;
    }
}

}  // namespace

struct UrbSession::Pending {
    uint32_t seqnum = 0;
    uint8_t endpoint = 0;
    uint32_t flags = 0;
    int32_t startFrame = 0;
    std::vector<uint8_t> buffer;
    std::vector<IsoPacketDescriptor> iso;  // the packets the client asked for (isochronous only)
    usbdev::Overlapped overlapped;
    bool unlinking = false;
};

UrbSession::UrbSession(platform::StreamSocket& socket, usbdev::BackendDevice& device,
                       const CameraDescriptors& descriptors)
    : socket_(socket), device_(device), descriptors_(descriptors) {}

UrbSession::~UrbSession() = default;

UrbSession::End UrbSession::Serve() {
    std::thread answering([this] { AnswerCompletions(); });
    const End end = ReadCommands();
    ending_.store(true);
    socket_.Shutdown();
    completions_.Set();
    answering.join();
    // The buffers go with the records: each request must be over first.
    std::list<std::unique_ptr<Pending>> left;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        left.swap(pending_);
        pendingBytes_ = 0;
    }
    for (auto& pending : left) device_.CancelTransfer(pending->overlapped);
    return end;
}

UrbSession::End UrbSession::ReadCommands() {
    std::array<uint8_t, kUrbHeaderSize> header{};
    while (socket_.ReadExact(header)) {
        const UrbBasic basic = DecodeUrbBasic(header);
        bool understood = false;
        if (basic.command == kCmdSubmit) {
            understood = OnSubmit(DecodeCmdSubmit(header));
        } else if (basic.command == kCmdUnlink) {
            understood = OnUnlink(DecodeCmdUnlink(header));
        }
        if (!understood) return cameraLeft_.load() ? End::CameraLeft : End::BadCommand;
    }
    return cameraLeft_.load() ? End::CameraLeft : End::ClientClosed;
}

bool UrbSession::OnSubmit(const CmdSubmit& command) {
    const bool in = command.basic.direction == kDirIn;
    if (command.transferBufferLength < 0 || command.transferBufferLength > kMaxTransferLength ||
        command.packetCount > kMaxIsoPackets || command.basic.endpoint > 15) {
        return false;
    }
    auto pending = std::make_unique<Pending>();
    pending->seqnum = command.basic.seqnum;
    pending->endpoint = static_cast<uint8_t>(command.basic.endpoint | (in ? 0x80 : 0x00));
    pending->flags = command.transferFlags;
    pending->startFrame = command.startFrame;
    pending->buffer.resize(static_cast<std::size_t>(command.transferBufferLength));
    if (!in && !pending->buffer.empty() && !socket_.ReadExact(pending->buffer)) return false;
    // Some clients send -1 packets for a request that is not isochronous.
    const int32_t packets = std::max(command.packetCount, 0);
    if (packets > 0) {
        std::vector<uint8_t> descriptors(static_cast<std::size_t>(packets) * kIsoDescriptorSize);
        if (!socket_.ReadExact(descriptors)) return false;
        for (int32_t i = 0; i < packets; ++i) {
            const auto packet = DecodeIsoPacket(
                std::span<const uint8_t, kIsoDescriptorSize>(descriptors.data() + i * kIsoDescriptorSize,
                                                             kIsoDescriptorSize));
            if (packet.offset > pending->buffer.size() || packet.length > pending->buffer.size() - packet.offset) {
                return false;
            }
            pending->iso.push_back(packet);
        }
    }

    if (command.basic.endpoint == 0) {
        const ControlOutcome outcome = AnswerControlRequest(SetupPacket::From(command.setup), descriptors_, device_);
        RetSubmit reply;
        reply.basic = {kRetSubmit, command.basic.seqnum, 0, 0, 0};
        reply.status = outcome.status;
        const auto moved = in ? outcome.data.size() : (outcome.status == 0 ? pending->buffer.size() : 0);
        reply.actualLength = static_cast<int32_t>(moved);
        std::vector<uint8_t> bytes;
        AppendBytes(bytes, EncodeRetSubmit(reply));
        if (in) AppendBytes(bytes, outcome.data);
        return Send(bytes);
    }

    // The camera's isochronous endpoint fills one packet of its maximum size per
    // microframe; each is copied into the packet the client asked for when it is answered.
    if (!pending->iso.empty()) {
        pending->overlapped.isoPackets.resize(pending->iso.size());
        uint32_t packetSize = 0;
        for (const auto& e : device_.Endpoints()) {
            if (e.address == pending->endpoint) packetSize = e.maxPacketSize;
        }
        if (packetSize == 0) packetSize = 1024;
        pending->buffer.assign(pending->iso.size() * packetSize, 0);
    }
    pending->overlapped.event = &completions_;
    // Pending before the answering thread can see it: a record still marked completed
    // would be answered with nothing and freed under this thread.
    pending->overlapped.status.store(usbdev::TransferStatus::Pending);
    Pending& submitted = *pending;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        if (pending_.size() >= kMaxPendingRequests || pendingBytes_ + pending->buffer.size() > kMaxPendingBytes) {
            return false;
        }
        pendingBytes_ += pending->buffer.size();
        pending_.push_back(std::move(pending));
    }
    if (!device_.Submit(submitted.endpoint, submitted.buffer, submitted.overlapped,
                        static_cast<uint32_t>(submitted.iso.size()))) {
        if (submitted.overlapped.status.load() == usbdev::TransferStatus::Pending) {
            submitted.overlapped.status.store(device_.IsPresent() ? usbdev::TransferStatus::Failed
                                                                  : usbdev::TransferStatus::NoDevice);
        }
        completions_.Set();
    }
    return true;
}

bool UrbSession::OnUnlink(const CmdUnlink& command) {
    // Marked as being unlinked, the request is left to this thread: the answering thread
    // passes it by, so it is answered once.
    Pending* found = nullptr;
    {
        // A request the answering thread has taken is answered in full before this looks:
        // the unlink's reply must never overtake its data.
        std::lock_guard<std::mutex> answering(answerLock_);
        std::lock_guard<std::mutex> guard(pendingLock_);
        for (auto& pending : pending_) {
            if (pending->seqnum == command.unlinkSeqnum) {
                pending->unlinking = true;
                found = pending.get();
                break;
            }
        }
    }
    RetUnlink reply;
    reply.basic = {kRetUnlink, command.basic.seqnum, 0, 0, 0};
    if (found != nullptr) {
        device_.CancelTransfer(found->overlapped);
        std::unique_ptr<Pending> target;
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.get() == found; });
            target = std::move(*it);
            pendingBytes_ -= target->buffer.size();
            pending_.erase(it);
        }
        // Cancelled here: the client hears of it through the unlink's reply only. Done
        // meanwhile: it gets its data as usual, and the unlink found nothing to cancel.
        if (target->overlapped.status.load() == usbdev::TransferStatus::Cancelled) {
            reply.status = kStatusUnlinked;
        } else {
            SendCompleted(*target);
        }
    }
    std::vector<uint8_t> bytes;
    AppendBytes(bytes, EncodeRetUnlink(reply));
    return Send(bytes);
}

void UrbSession::AnswerCompletions() {
    while (!ending_.load()) {
        completions_.Wait(kPresenceLookMs);
        std::lock_guard<std::mutex> answering(answerLock_);
        // Looked at before the completions are taken: a request completed just before the
        // camera left (the answer to REBOOT) is answered before the connection ends.
        bool deviceGone = !device_.IsPresent();
        std::list<std::unique_ptr<Pending>> done;
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                const Pending& p = **it;
                if (p.unlinking || p.overlapped.IsPending()) {
                    ++it;
                    continue;
                }
                deviceGone = deviceGone || p.overlapped.status.load() == usbdev::TransferStatus::NoDevice;
                pendingBytes_ -= p.buffer.size();
                done.splice(done.end(), pending_, it++);
            }
        }
        for (const auto& pending : done) SendCompleted(*pending);
        if (deviceGone) {
            EndOnCameraLeft();
            return;
        }
    }
}

void UrbSession::EndOnCameraLeft() {
    cameraLeft_.store(true);
    socket_.Shutdown();
}

void UrbSession::SendCompleted(const Pending& pending) {
    const bool in = (pending.endpoint & 0x80) != 0;
    const auto status = pending.overlapped.status.load();
    RetSubmit reply;
    reply.basic = {kRetSubmit, pending.seqnum, 0, 0, 0};
    reply.status = StatusOf(status);
    reply.startFrame = pending.startFrame;
    std::vector<uint8_t> data;
    std::vector<uint8_t> packets;
    if (!pending.iso.empty()) {
        // Isochronous data travels packed: each packet's received bytes one after another,
        // then every packet's descriptor with its place in the client's buffer.
        const std::size_t stride = pending.buffer.size() / pending.iso.size();
        reply.packetCount = static_cast<int32_t>(pending.iso.size());
        for (std::size_t i = 0; i < pending.iso.size(); ++i) {
            IsoPacketDescriptor packet = pending.iso[i];
            const auto& result = pending.overlapped.isoPackets[i];
            uint32_t actual = std::min<uint32_t>(result.actual, static_cast<uint32_t>(stride));
            packet.status = result.status == 0 ? 0 : kStatusStall;
            if (actual > packet.length) {
                actual = packet.length;
                packet.status = kStatusOverflow;
            }
            packet.actualLength = status == usbdev::TransferStatus::Completed ? actual : 0;
            if (packet.status != 0) ++reply.errorCount;
            AppendBytes(data, std::span<const uint8_t>(pending.buffer.data() + i * stride, packet.actualLength));
            AppendIsoPacket(packets, packet);
        }
        reply.actualLength = static_cast<int32_t>(data.size());
    } else {
        const uint32_t moved = std::min<uint32_t>(pending.overlapped.bytes.load(),
                                                  static_cast<uint32_t>(pending.buffer.size()));
        reply.actualLength = static_cast<int32_t>(moved);
        if (in) data.assign(pending.buffer.begin(), pending.buffer.begin() + moved);
        if (in && reply.status == 0 && (pending.flags & kShortNotOk) != 0 && moved < pending.buffer.size()) {
            reply.status = kStatusShortRead;
        }
    }
    std::vector<uint8_t> bytes;
    AppendBytes(bytes, EncodeRetSubmit(reply));
    AppendBytes(bytes, data);
    AppendBytes(bytes, packets);
    Send(bytes);
}

bool UrbSession::Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(sendLock_);
    return socket_.WriteAll(bytes);
}

}  // namespace usbip
