#include "usblib/device/backends/libusb/libusb_device.h"

#include <algorithm>

#include "platform/event.h"
#include "usblib/device/backends/libusb/libusb_session.h"

namespace usbdev {

namespace {

std::string OpenFailureText(int libusbError) {
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS:
        return "permission denied: see the udev rule 60-tz3-camera.rules";
    case LIBUSB_ERROR_BUSY:
        // usbfs gives a claimed interface to one open file, in this process or another.
        return "busy: the camera is claimed by another program, or already open in this one";
    case LIBUSB_ERROR_NO_DEVICE:
        return "the camera left the bus";
    default:
        return std::string("cannot open: ") + libusb_error_name(libusbError);
    }
}

// Bytes per (micro)frame: high-bandwidth isochronous endpoints carry up to three
// transactions of the base size.
uint16_t MaxPacketOf(const libusb_endpoint_descriptor& d) {
    const uint16_t base = d.wMaxPacketSize & 0x07FF;
    const auto type = static_cast<EndpointType>(d.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
    if (type != EndpointType::Isochronous) return base;
    return static_cast<uint16_t>(base * (1 + ((d.wMaxPacketSize >> 11) & 0x3)));
}

TransferStatus StatusOf(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return TransferStatus::Completed;
    case LIBUSB_TRANSFER_CANCELLED:
        return TransferStatus::Cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return TransferStatus::NoDevice;
    default:  // stall, overflow, bus error, time-out
        return TransferStatus::Failed;
    }
}

}  // namespace

// One caller request: its buffer travels in pieces, one at a time.
struct LibusbDevice::Flight {
    LibusbDevice* owner = nullptr;
    EndpointDescriptor endpoint;
    std::span<uint8_t> buffer;
    Overlapped* overlapped = nullptr;
    libusb_transfer* transfer = nullptr;
    uint32_t isoPackets = 0;     // 0: bulk or interrupt
    uint32_t isoPiecePackets = 0;  // packets of one piece
    uint32_t nextPacket = 0;     // first isochronous packet of the next piece
    uint32_t offset = 0;         // buffer offset of the next piece
    uint32_t moved = 0;
    bool cancelRequested = false;
    bool finished = false;

    ~Flight() { libusb_free_transfer(transfer); }

    bool IsIso() const { return isoPackets != 0; }
    uint32_t PacketLength(uint32_t packet) const {
        const uint64_t start = uint64_t{packet} * endpoint.maxPacketSize;
        if (start >= buffer.size()) return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(endpoint.maxPacketSize, buffer.size() - start));
    }
};

std::unique_ptr<LibusbDevice> LibusbDevice::Open(LibusbSession& session, libusb_device* device, std::string* whyNot) {
    auto fail = [whyNot](std::string text) {
        if (whyNot) *whyNot = std::move(text);
        return nullptr;
    };
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r != LIBUSB_SUCCESS) return fail(OpenFailureText(r));

    libusb_config_descriptor* config = nullptr;
    r = libusb_get_active_config_descriptor(device, &config);
    if (r != LIBUSB_SUCCESS || config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) {
        if (config) libusb_free_config_descriptor(config);
        libusb_close(handle);
        return fail(r != LIBUSB_SUCCESS ? std::string("cannot read the configuration: ") + libusb_error_name(r)
                                        : std::string("the camera's configuration has no interface"));
    }
    const int interfaceNumber = config->interface[0].altsetting[0].bInterfaceNumber;
    r = libusb_claim_interface(handle, interfaceNumber);
    if (r != LIBUSB_SUCCESS) {
        libusb_free_config_descriptor(config);
        libusb_close(handle);
        return fail(OpenFailureText(r));
    }
    // A program that ended in the isochronous setting leaves the camera there; start
    // from the setting the library expects after an open.
    libusb_set_interface_alt_setting(handle, interfaceNumber, 0);
    return std::unique_ptr<LibusbDevice>(new LibusbDevice(session, device, handle, config, interfaceNumber));
}

LibusbDevice::LibusbDevice(LibusbSession& session, libusb_device* device, libusb_device_handle* handle,
                           libusb_config_descriptor* config, int interfaceNumber)
    : session_(session), device_(libusb_ref_device(device)), handle_(handle), config_(config),
      interfaceNumber_(interfaceNumber) {
    session_.AddDevice();
    highSpeed_ = libusb_get_device_speed(device_) >= LIBUSB_SPEED_HIGH;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device_, &descriptor) == LIBUSB_SUCCESS) {
        controlMaxPacket_ = descriptor.bMaxPacketSize0;
    }
    endpoints_ = EndpointsOf(0);
    session_.WatchDeparture(device_, [this] { MarkGone(); });
}

LibusbDevice::~LibusbDevice() {
    CancelAndWait([](const Flight&) { return true; });
    session_.Unwatch(device_);
    libusb_release_interface(handle_, interfaceNumber_);
    libusb_close(handle_);
    libusb_free_config_descriptor(config_);
    libusb_unref_device(device_);
    session_.RemoveDevice();
}

std::string LibusbDevice::SerialNumber() const {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device_, &descriptor) != LIBUSB_SUCCESS || descriptor.iSerialNumber == 0) {
        return {};
    }
    unsigned char text[128] = {};
    const int length = libusb_get_string_descriptor_ascii(handle_, descriptor.iSerialNumber, text, sizeof text);
    return length > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length))
                      : std::string();
}

CameraKind LibusbDevice::Kind() const {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (kind_) return *kind_;
    }
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device_, &descriptor) != LIBUSB_SUCCESS || descriptor.iProduct == 0) {
        return CameraKind::Real;
    }
    unsigned char text[128] = {};
    const int length = libusb_get_string_descriptor_ascii(handle_, descriptor.iProduct, text, sizeof text);
    // A product string that cannot be read is not remembered: the next question asks again.
    if (length < 0) return CameraKind::Real;
    const bool emulated = std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)) ==
                          kEmulatedCameraProduct;
    std::lock_guard<std::mutex> guard(mutex_);
    kind_ = emulated ? CameraKind::EmulatedOverUsb : CameraKind::Real;
    return *kind_;
}

const libusb_interface& LibusbDevice::Interface() const { return config_->interface[0]; }

std::vector<EndpointDescriptor> LibusbDevice::EndpointsOf(int setting) const {
    std::vector<EndpointDescriptor> list{{0x00, EndpointType::Control, controlMaxPacket_}};
    const libusb_interface_descriptor& alt = Interface().altsetting[setting];
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& d = alt.endpoint[i];
        list.push_back({d.bEndpointAddress, static_cast<EndpointType>(d.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK),
                        MaxPacketOf(d)});
    }
    return list;
}

std::vector<EndpointDescriptor> LibusbDevice::Endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

int LibusbDevice::HighestAltSetting() const { return Interface().num_altsetting - 1; }

int LibusbDevice::CurrentAltSetting() const {
    std::lock_guard lock(mutex_);
    return altSetting_;
}

bool LibusbDevice::SelectAltSetting(int setting) {
    if (setting < 0 || setting > HighestAltSetting()) return false;
    const int r = libusb_set_interface_alt_setting(handle_, interfaceNumber_, setting);
    if (r == LIBUSB_ERROR_NO_DEVICE) MarkGone();
    if (r != LIBUSB_SUCCESS) return false;
    std::lock_guard lock(mutex_);
    altSetting_ = setting;
    endpoints_ = EndpointsOf(setting);
    return true;
}

std::optional<EndpointDescriptor> LibusbDevice::FindEndpoint(uint8_t address) const {
    std::lock_guard lock(mutex_);
    for (const EndpointDescriptor& e : endpoints_) {
        if (e.address == address && e.type != EndpointType::Control) return e;
    }
    return std::nullopt;
}

uint32_t LibusbDevice::PieceLimitLocked(const EndpointDescriptor& endpoint) const {
    return pieceSizes_.PieceFor(endpoint, kMaxPieceBytes);
}

bool LibusbDevice::Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets) {
    const std::optional<EndpointDescriptor> found = FindEndpoint(endpoint);
    if (!found || gone_.load()) {
        overlapped.bytes.store(0);
        overlapped.status.store(gone_.load() ? TransferStatus::NoDevice : TransferStatus::Failed);
        return false;
    }
    auto flight = std::make_shared<Flight>();
    flight->owner = this;
    flight->endpoint = *found;
    flight->buffer = buffer;
    flight->overlapped = &overlapped;
    if (found->type == EndpointType::Isochronous) {
        const uint32_t packet = std::max<uint16_t>(found->maxPacketSize, 1);
        flight->isoPackets = isoPackets != 0 ? isoPackets : static_cast<uint32_t>((buffer.size() + packet - 1) / packet);
        flight->isoPackets = std::max<uint32_t>(flight->isoPackets, 1);
        flight->isoPiecePackets = std::min(flight->isoPackets, std::max<uint32_t>(kMaxPieceBytes / packet, 1));
    }
    flight->transfer = libusb_alloc_transfer(static_cast<int>(flight->isoPiecePackets));
    if (flight->transfer == nullptr) {
        overlapped.bytes.store(0);
        overlapped.status.store(TransferStatus::Failed);
        return false;
    }

    overlapped.bytes.store(0);
    overlapped.isoPackets.clear();
    for (uint32_t p = 0; p < flight->isoPackets; ++p) overlapped.isoPackets.push_back({flight->PacketLength(p), 0, 0});
    overlapped.status.store(TransferStatus::Pending, std::memory_order_release);

    std::lock_guard lock(mutex_);
    const int r = StartPieceLocked(*flight);
    if (r != LIBUSB_SUCCESS) {
        if (r == LIBUSB_ERROR_NO_DEVICE) MarkGone();
        overlapped.status.store(r == LIBUSB_ERROR_NO_DEVICE ? TransferStatus::NoDevice : TransferStatus::Failed);
        return false;
    }
    flights_.push_back(std::move(flight));
    return true;
}

int LibusbDevice::StartPieceLocked(Flight& flight) {
    libusb_transfer* t = flight.transfer;
    uint8_t* start = flight.buffer.data() + flight.offset;
    if (flight.IsIso()) {
        const uint32_t packets = std::min(flight.isoPackets - flight.nextPacket, flight.isoPiecePackets);
        uint32_t bytes = 0;
        for (uint32_t k = 0; k < packets; ++k) bytes += flight.PacketLength(flight.nextPacket + k);
        libusb_fill_iso_transfer(t, handle_, flight.endpoint.address, start, static_cast<int>(bytes),
                                 static_cast<int>(packets), &LibusbDevice::OnPieceDone, &flight, 0);
        for (uint32_t k = 0; k < packets; ++k) {
            t->iso_packet_desc[k].length = flight.PacketLength(flight.nextPacket + k);
        }
    } else {
        const uint32_t remaining = static_cast<uint32_t>(flight.buffer.size()) - flight.offset;
        const uint32_t bytes = std::min(remaining, PieceLimitLocked(flight.endpoint));
        if (flight.endpoint.type == EndpointType::Interrupt) {
            libusb_fill_interrupt_transfer(t, handle_, flight.endpoint.address, start, static_cast<int>(bytes),
                                           &LibusbDevice::OnPieceDone, &flight, 0);
        } else {
            libusb_fill_bulk_transfer(t, handle_, flight.endpoint.address, start, static_cast<int>(bytes),
                                      &LibusbDevice::OnPieceDone, &flight, 0);
        }
    }
    return libusb_submit_transfer(t);
}

void LIBUSB_CALL LibusbDevice::OnPieceDone(libusb_transfer* transfer) {
    auto* flight = static_cast<Flight*>(transfer->user_data);
    flight->owner->PieceDone(*flight);
}

void LibusbDevice::PieceDone(Flight& flight) {
    std::unique_lock lock(mutex_);
    libusb_transfer* t = flight.transfer;
    uint32_t moved = 0;
    if (flight.IsIso()) {
        for (int k = 0; k < t->num_iso_packets; ++k) {
            IsoPacketResult& result = flight.overlapped->isoPackets[flight.nextPacket + static_cast<uint32_t>(k)];
            result.actual = t->iso_packet_desc[k].actual_length;
            result.status = static_cast<int>(t->iso_packet_desc[k].status);
            moved += result.actual;
        }
        flight.nextPacket += static_cast<uint32_t>(t->num_iso_packets);
    } else {
        moved = static_cast<uint32_t>(t->actual_length);
    }
    flight.moved += moved;
    flight.offset += static_cast<uint32_t>(t->length);
    flight.overlapped->bytes.store(flight.moved);

    TransferStatus status = StatusOf(t->status);
    if (status == TransferStatus::NoDevice) MarkGone();
    if (status == TransferStatus::Completed) {
        // A short packet ends an IN transfer; a piece boundary does not.
        const bool shortRead = !flight.IsIso() && flight.endpoint.IsIn() && moved < static_cast<uint32_t>(t->length);
        const bool more = flight.IsIso() ? flight.nextPacket < flight.isoPackets : flight.offset < flight.buffer.size();
        if (more && !shortRead) {
            if (flight.cancelRequested) {
                status = TransferStatus::Cancelled;
            } else {
                const int r = StartPieceLocked(flight);
                if (r == LIBUSB_SUCCESS) return;
                if (r == LIBUSB_ERROR_NO_DEVICE) MarkGone();
                status = r == LIBUSB_ERROR_NO_DEVICE ? TransferStatus::NoDevice : TransferStatus::Failed;
            }
        }
    }
    FinishLocked(flight, status);
}

void LibusbDevice::FinishLocked(Flight& flight, TransferStatus status) {
    platform::Event* event = flight.overlapped->event;
    flight.overlapped->status.store(status, std::memory_order_release);
    if (event != nullptr) event->Set();
    flight.finished = true;
    // The flight's transfer is freed here, inside its own callback, which libusb allows.
    flights_.remove_if([&](const std::shared_ptr<Flight>& f) { return f.get() == &flight; });
    flightEnded_.notify_all();
}

template <typename Match>
void LibusbDevice::CancelAndWait(Match match) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Flight>> cancelled;
    for (const std::shared_ptr<Flight>& flight : flights_) {
        if (!match(*flight)) continue;
        flight->cancelRequested = true;
        // A piece that already completed makes this fail; its callback still comes.
        libusb_cancel_transfer(flight->transfer);
        cancelled.push_back(flight);
    }
    flightEnded_.wait(lock, [&] {
        return std::all_of(cancelled.begin(), cancelled.end(), [](const auto& f) { return f->finished; });
    });
}

void LibusbDevice::AbortPipe(uint8_t endpoint) {
    CancelAndWait([endpoint](const Flight& f) { return f.endpoint.address == endpoint; });
}

void LibusbDevice::CancelTransfer(Overlapped& overlapped) {
    CancelAndWait([&overlapped](const Flight& f) { return f.overlapped == &overlapped; });
}

void LibusbDevice::ResetPipe(uint8_t endpoint) {
    if (!FindEndpoint(endpoint)) return;
    if (libusb_clear_halt(handle_, endpoint) == LIBUSB_ERROR_NO_DEVICE) MarkGone();
}

std::optional<uint32_t> LibusbDevice::CurrentFrameNumber() {
    if (gone_.load()) return 0u;
    // libusb has no frame number; a millisecond count since the open runs like one
    // (a full-speed frame lasts 1 ms) and starts at 1, so it is never 0 while present.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - openedAt_);
    const uint32_t frame = static_cast<uint32_t>(ms.count()) + 1;
    return frame == 0 ? 1u : frame;
}

void LibusbDevice::SetTransferSize(uint8_t endpoint, uint32_t bytes) {
    const std::optional<EndpointDescriptor> found = FindEndpoint(endpoint);
    if (!found) return;
    std::lock_guard lock(mutex_);
    pieceSizes_.Ask(*found, bytes);
}

}  // namespace usbdev
