#include "usblib/device/backends/winusb/winusb_device.h"

#include <algorithm>

#include "usblib/device/backends/winusb/device_path.h"
#include "usblib/device/backends/winusb/interface_settings.h"
#include "usblib/device/backends/winusb/winusb_errors.h"

namespace usbdev {

namespace {

constexpr UCHAR kDeviceDescriptorType = 0x01;
constexpr UCHAR kConfigurationDescriptorType = 0x02;
constexpr std::size_t kDeviceDescriptorSize = 18;
constexpr std::size_t kConfigurationHeaderSize = 9;
constexpr std::size_t kMaxPacketSize0Offset = 7;  // bMaxPacketSize0 in the device descriptor
constexpr std::size_t kProductStringOffset = 15;  // iProduct in the device descriptor
constexpr UCHAR kStringDescriptorType = 0x03;
constexpr USHORT kLanguageEnglishUs = 0x0409;

// A request the system took: it reports completion through the port, even when it
// finished at once.
bool Accepted(BOOL ok, DWORD error) { return ok || error == ERROR_IO_PENDING; }

}  // namespace

// The isochronous side of a request: its packets travel in pieces of whole packets,
// each piece through a buffer registered with WinUSB for as long as it is out.
struct WinusbDevice::IsoPieces {
    uint32_t packets = 0;       // of the whole request
    uint32_t piecePackets = 0;  // of one piece at most
    uint32_t nextPacket = 0;    // first packet of the next piece
    uint32_t outPackets = 0;    // of the piece with the system
    WINUSB_ISOCH_BUFFER_HANDLE buffer = nullptr;
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> results;  // of the piece with the system
};

// One caller request: its buffer travels in pieces, one at a time. Bulk and interrupt
// pieces are cut by bytes (PieceLimitLocked); isochronous ones by packets (`iso`).
struct WinusbDevice::Flight {
    OVERLAPPED request{};  // the piece with the system
    EndpointDescriptor endpoint;
    std::span<uint8_t> buffer;
    Overlapped* overlapped = nullptr;
    std::optional<IsoPieces> iso;  // none: bulk or interrupt
    uint32_t offset = 0;           // buffer offset of the next piece
    uint32_t moved = 0;
    uint32_t pieceLength = 0;  // bytes of the piece with the system
    bool started = false;
    bool cancelRequested = false;
    bool finished = false;

    uint32_t PacketLength(uint32_t packet) const {
        const uint64_t start = uint64_t{packet} * endpoint.maxPacketSize;
        if (start >= buffer.size()) return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(endpoint.maxPacketSize, buffer.size() - start));
    }
    bool MoreToMove() const { return iso ? iso->nextPacket < iso->packets : offset < buffer.size(); }
};

std::unique_ptr<WinusbDevice> WinusbDevice::Open(WinusbSession& session, const std::wstring& path,
                                                 std::string* whyNot) {
    const WinusbSystemCalls& c = session.Calls();
    auto fail = [whyNot](std::string text) {
        if (whyNot) *whyNot = std::move(text);
        return nullptr;
    };
    const HANDLE file = c.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(OpenFailureText(c.getLastError()));
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!c.initialize(file, &usb)) {
        const DWORD error = c.getLastError();
        c.closeHandle(file);
        return fail(OpenFailureText(error));
    }
    auto release = [&] {
        c.free(usb);
        c.closeHandle(file);
    };

    UCHAR device[kDeviceDescriptorSize] = {};
    UCHAR head[kConfigurationHeaderSize] = {};
    ULONG got = 0;
    std::vector<uint8_t> configuration;
    if (c.getDescriptor(usb, kDeviceDescriptorType, 0, 0, device, sizeof device, &got) && got == sizeof device &&
        c.getDescriptor(usb, kConfigurationDescriptorType, 0, 0, head, sizeof head, &got) && got == sizeof head) {
        configuration.resize(static_cast<std::size_t>(head[2] | (head[3] << 8)));
        if (configuration.size() < sizeof head ||
            !c.getDescriptor(usb, kConfigurationDescriptorType, 0, 0, configuration.data(),
                             static_cast<ULONG>(configuration.size()), &got) ||
            got != configuration.size()) {
            configuration.clear();
        }
    }
    if (configuration.empty()) {
        const DWORD error = c.getLastError();
        release();
        return fail(MeansDeviceGone(error) ? OpenFailureText(error) : "cannot read the camera's descriptors");
    }
    std::vector<std::vector<EndpointDescriptor>> settings = InterfaceSettingsOf(configuration);
    if (settings.empty()) {
        release();
        return fail("the camera's configuration has no interface");
    }
    UCHAR speed = 0;
    ULONG speedSize = sizeof speed;
    const bool highSpeed = c.queryDeviceInformation(usb, DEVICE_SPEED, &speedSize, &speed) && speed >= HighSpeed;
    // A program that ended in the isochronous setting leaves the camera there; start
    // from the setting the library expects after an open.
    c.setCurrentAlternateSetting(usb, 0);

    std::unique_ptr<WinusbDevice> opened(
        new WinusbDevice(session, path, file, usb, std::move(settings), device[kMaxPacketSize0Offset], highSpeed));
    opened->completionKey_ = session.Attach(file, *opened);
    if (opened->completionKey_ == 0) {
        return fail("cannot follow the camera's transfers: Windows error " + std::to_string(c.getLastError()));
    }
    return opened;
}

WinusbDevice::WinusbDevice(WinusbSession& session, std::wstring path, HANDLE file, WINUSB_INTERFACE_HANDLE usb,
                           std::vector<std::vector<EndpointDescriptor>> settings, uint16_t controlMaxPacket,
                           bool highSpeed)
    : session_(session),
      calls_(session.Calls()),
      path_(std::move(path)),
      file_(file),
      usb_(usb),
      settings_(std::move(settings)),
      controlMaxPacket_(controlMaxPacket),
      highSpeed_(highSpeed) {
    session_.AddDevice();
}

std::string WinusbDevice::SerialNumber() const { return SerialOfDevicePath(path_); }

CameraKind WinusbDevice::Kind() const {
    std::lock_guard<std::mutex> guard(kindLock_);
    if (kind_) return *kind_;
    UCHAR device[kDeviceDescriptorSize] = {};
    ULONG got = 0;
    if (!calls_.getDescriptor(usb_, kDeviceDescriptorType, 0, 0, device, sizeof device, &got) ||
        got != sizeof device) {
        return CameraKind::Real;
    }
    if (device[kProductStringOffset] == 0) return *(kind_ = CameraKind::Real);
    UCHAR text[255] = {};
    // A product string that cannot be read is not remembered: the next question asks again.
    if (!calls_.getDescriptor(usb_, kStringDescriptorType, device[kProductStringOffset], kLanguageEnglishUs, text,
                              sizeof text, &got) ||
        got < 2) {
        return CameraKind::Real;
    }
    // UTF-16LE after the two-byte header; a character outside ASCII cannot match the mark.
    std::string product;
    for (ULONG i = 2; i + 1 < std::min<ULONG>(got, text[0]); i += 2) {
        product += text[i + 1] == 0 && text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return *(kind_ = product == kEmulatedCameraProduct ? CameraKind::EmulatedOverUsb : CameraKind::Real);
}

WinusbDevice::~WinusbDevice() {
    CancelAndWait([](const Flight&) { return true; }, false, 0);
    if (completionKey_ != 0) session_.Detach(completionKey_);
    calls_.free(usb_);
    calls_.closeHandle(file_);
    session_.RemoveDevice();
}

std::vector<EndpointDescriptor> WinusbDevice::Endpoints() const {
    std::lock_guard lock(mutex_);
    std::vector<EndpointDescriptor> list{{0x00, EndpointType::Control, controlMaxPacket_}};
    const auto& setting = settings_[static_cast<std::size_t>(altSetting_)];
    list.insert(list.end(), setting.begin(), setting.end());
    return list;
}

int WinusbDevice::CurrentAltSetting() const {
    std::lock_guard lock(mutex_);
    return altSetting_;
}

bool WinusbDevice::SelectAltSetting(int setting) {
    if (setting < 0 || setting > HighestAltSetting()) return false;
    if (!calls_.setCurrentAlternateSetting(usb_, static_cast<UCHAR>(setting))) {
        if (GoneAfter(calls_.getLastError())) MarkGone();
        return false;
    }
    std::lock_guard lock(mutex_);
    altSetting_ = setting;
    driverLimits_.clear();
    return true;
}

std::optional<EndpointDescriptor> WinusbDevice::FindEndpoint(uint8_t address) const {
    std::lock_guard lock(mutex_);
    for (const EndpointDescriptor& e : settings_[static_cast<std::size_t>(altSetting_)]) {
        if (e.address == address && e.type != EndpointType::Control) return e;
    }
    return std::nullopt;
}

uint32_t WinusbDevice::PieceLimitLocked(const EndpointDescriptor& endpoint) const {
    auto driver = driverLimits_.find(endpoint.address);
    if (driver == driverLimits_.end()) {
        ULONG value = 0;
        ULONG size = sizeof value;
        const bool told = calls_.getPipePolicy(usb_, endpoint.address, MAXIMUM_TRANSFER_SIZE, &size, &value) != 0;
        driver = driverLimits_.emplace(endpoint.address, told ? value : 0).first;
    }
    const uint32_t limit = driver->second != 0 ? std::min(kMaxWinusbPieceBytes, driver->second) : kMaxWinusbPieceBytes;
    return pieceSizes_.PieceFor(endpoint, limit);
}

int WinusbDevice::InFlightLocked(uint8_t endpoint) const {
    return static_cast<int>(std::count_if(flights_.begin(), flights_.end(), [endpoint](const auto& f) {
        return f->endpoint.address == endpoint && f->started && !f->finished;
    }));
}

bool WinusbDevice::Submit(uint8_t endpoint, std::span<uint8_t> buffer, Overlapped& overlapped, uint32_t isoPackets) {
    const std::optional<EndpointDescriptor> found = FindEndpoint(endpoint);
    const bool unsupported =
        found && found->type == EndpointType::Isochronous && (!found->IsIn() || !calls_.HasIsochronous());
    if (!found || unsupported || gone_.load()) {
        overlapped.bytes.store(0);
        overlapped.status.store(gone_.load() ? TransferStatus::NoDevice : TransferStatus::Failed);
        return false;
    }
    auto flight = std::make_shared<Flight>();
    flight->endpoint = *found;
    flight->buffer = buffer;
    flight->overlapped = &overlapped;
    if (found->type == EndpointType::Isochronous) {
        const uint32_t packet = std::max<uint16_t>(found->maxPacketSize, 1);
        IsoPieces& iso = flight->iso.emplace();
        iso.packets = isoPackets != 0 ? isoPackets : static_cast<uint32_t>((buffer.size() + packet - 1) / packet);
        iso.packets = std::max<uint32_t>(iso.packets, 1);
        iso.piecePackets =
            std::min({iso.packets, kMaxIsoPacketsPerPiece, std::max<uint32_t>(kMaxWinusbPieceBytes / packet, 1)});
    }
    overlapped.bytes.store(0);
    overlapped.isoPackets.clear();
    if (flight->iso) {
        for (uint32_t p = 0; p < flight->iso->packets; ++p) {
            overlapped.isoPackets.push_back({flight->PacketLength(p), 0, 0});
        }
    }
    overlapped.status.store(TransferStatus::Pending, std::memory_order_release);

    std::lock_guard lock(mutex_);
    if (InFlightLocked(endpoint) < kMaxRequestsInFlight) {
        const DWORD error = StartPieceLocked(*flight);
        if (error != ERROR_SUCCESS) {
            const bool gone = GoneAfter(error);
            if (gone) MarkGone();
            overlapped.status.store(gone ? TransferStatus::NoDevice : TransferStatus::Failed);
            return false;
        }
    }
    flights_.push_back(std::move(flight));
    return true;
}

DWORD WinusbDevice::StartPieceLocked(Flight& flight) {
    flight.request = OVERLAPPED{};
    flight.started = true;
    return flight.iso ? StartIsoPieceLocked(flight, *flight.iso) : StartBulkPieceLocked(flight);
}

DWORD WinusbDevice::StartBulkPieceLocked(Flight& flight) {
    uint8_t* start = flight.buffer.data() + flight.offset;
    const uint32_t remaining = static_cast<uint32_t>(flight.buffer.size()) - flight.offset;
    flight.pieceLength = std::min(remaining, PieceLimitLocked(flight.endpoint));
    const BOOL ok =
        flight.endpoint.IsIn()
            ? calls_.readPipe(usb_, flight.endpoint.address, start, flight.pieceLength, nullptr, &flight.request)
            : calls_.writePipe(usb_, flight.endpoint.address, start, flight.pieceLength, nullptr, &flight.request);
    const DWORD error = ok ? ERROR_SUCCESS : calls_.getLastError();
    return Accepted(ok, error) ? ERROR_SUCCESS : error;
}

DWORD WinusbDevice::StartIsoPieceLocked(Flight& flight, IsoPieces& iso) {
    uint8_t* start = flight.buffer.data() + flight.offset;
    iso.outPackets = std::min(iso.packets - iso.nextPacket, iso.piecePackets);
    flight.pieceLength = 0;
    for (uint32_t k = 0; k < iso.outPackets; ++k) flight.pieceLength += flight.PacketLength(iso.nextPacket + k);
    iso.results.assign(iso.outPackets, USBD_ISO_PACKET_DESCRIPTOR{});
    if (!calls_.registerIsochBuffer(usb_, flight.endpoint.address, start, flight.pieceLength, &iso.buffer)) {
        iso.buffer = nullptr;
        return calls_.getLastError();
    }
    // Later pieces of one request follow the earlier ones without a gap.
    const BOOL ok = calls_.readIsochPipeAsap(iso.buffer, 0, flight.pieceLength, iso.nextPacket > 0, iso.outPackets,
                                             iso.results.data(), &flight.request);
    const DWORD error = ok ? ERROR_SUCCESS : calls_.getLastError();
    if (Accepted(ok, error)) return ERROR_SUCCESS;
    calls_.unregisterIsochBuffer(iso.buffer);
    iso.buffer = nullptr;
    return error;
}

uint32_t WinusbDevice::TakeIsoPieceLocked(Flight& flight, IsoPieces& iso) {
    uint32_t moved = 0;
    for (uint32_t k = 0; k < iso.outPackets; ++k) {
        IsoPacketResult& result = flight.overlapped->isoPackets[iso.nextPacket + k];
        result.actual = std::min<uint32_t>(iso.results[k].Length, result.length);
        result.status = static_cast<int>(iso.results[k].Status);
        moved += result.actual;
    }
    iso.nextPacket += iso.outPackets;
    calls_.unregisterIsochBuffer(iso.buffer);
    iso.buffer = nullptr;
    return moved;
}

void WinusbDevice::StartWaitingLocked(uint8_t endpoint) {
    while (InFlightLocked(endpoint) < kMaxRequestsInFlight) {
        const auto waiting = std::find_if(flights_.begin(), flights_.end(), [endpoint](const auto& f) {
            return f->endpoint.address == endpoint && !f->started;
        });
        if (waiting == flights_.end()) return;
        const std::shared_ptr<Flight> flight = *waiting;
        const DWORD error = StartPieceLocked(*flight);
        if (error == ERROR_SUCCESS) continue;
        const bool gone = GoneAfter(error);
        if (gone) MarkGone();
        FinishLocked(*flight, gone ? TransferStatus::NoDevice : TransferStatus::Failed, false);
    }
}

void WinusbDevice::OnCompletion(OVERLAPPED* request, DWORD bytes, DWORD error) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(flights_.begin(), flights_.end(), [request](const auto& f) { return &f->request == request; });
    if (it == flights_.end()) return;
    const std::shared_ptr<Flight> flight = *it;
    const uint32_t moved =
        flight->iso ? TakeIsoPieceLocked(*flight, *flight->iso) : std::min<uint32_t>(bytes, flight->pieceLength);
    // A short packet ends an IN transfer; a piece boundary does not.
    const bool shortRead = !flight->iso && flight->endpoint.IsIn() && moved < flight->pieceLength;
    flight->moved += moved;
    flight->offset += flight->pieceLength;
    flight->overlapped->bytes.store(flight->moved);

    const bool gone = error != ERROR_SUCCESS && GoneAfter(error);
    if (gone) MarkGone();
    const TransferStatus status = StatusOfCompletion(error, gone);
    if (status == TransferStatus::Completed && flight->MoreToMove() && !shortRead) {
        ContinueLocked(*flight);
        return;
    }
    FinishLocked(*flight, status);
}

void WinusbDevice::ContinueLocked(Flight& flight) {
    if (flight.cancelRequested) {
        FinishLocked(flight, TransferStatus::Cancelled);
        return;
    }
    const DWORD error = StartPieceLocked(flight);
    if (error == ERROR_SUCCESS) return;
    const bool gone = GoneAfter(error);
    if (gone) MarkGone();
    FinishLocked(flight, gone ? TransferStatus::NoDevice : TransferStatus::Failed);
}

void WinusbDevice::FinishLocked(Flight& flight, TransferStatus status, bool startWaiting) {
    platform::Event* event = flight.overlapped->event;
    flight.overlapped->status.store(status, std::memory_order_release);
    if (event != nullptr) event->Set();
    flight.finished = true;
    const uint8_t endpoint = flight.endpoint.address;
    const bool wasStarted = flight.started;
    flights_.remove_if([&](const std::shared_ptr<Flight>& f) { return f.get() == &flight; });
    flightEnded_.notify_all();
    if (startWaiting && wasStarted) StartWaitingLocked(endpoint);
}

template <typename Match>
void WinusbDevice::CancelAndWait(Match match, bool abortPipe, uint8_t endpoint) {
    std::unique_lock lock(mutex_);
    // Requests still waiting their turn end at once, before a finishing one can start them.
    std::vector<std::shared_ptr<Flight>> waiting;
    for (const auto& f : flights_) {
        if (match(*f) && !f->started) waiting.push_back(f);
    }
    for (const auto& f : waiting) FinishLocked(*f, TransferStatus::Cancelled, false);

    std::vector<std::shared_ptr<Flight>> cancelled;
    for (const auto& f : flights_) {
        if (!match(*f)) continue;
        f->cancelRequested = true;
        // A piece that already completed is not found; its completion still comes.
        if (!abortPipe) calls_.cancelIoEx(file_, &f->request);
        cancelled.push_back(f);
    }
    if (abortPipe && !gone_.load()) calls_.abortPipe(usb_, endpoint);
    flightEnded_.wait(lock, [&] {
        return std::all_of(cancelled.begin(), cancelled.end(), [](const auto& f) { return f->finished; });
    });
}

void WinusbDevice::AbortPipe(uint8_t endpoint) {
    if (!FindEndpoint(endpoint)) return;
    CancelAndWait([endpoint](const Flight& f) { return f.endpoint.address == endpoint; }, true, endpoint);
}

void WinusbDevice::CancelTransfer(Overlapped& overlapped) {
    CancelAndWait([&overlapped](const Flight& f) { return f.overlapped == &overlapped; }, false, 0);
}

void WinusbDevice::ResetPipe(uint8_t endpoint) {
    if (!FindEndpoint(endpoint)) return;
    if (!calls_.resetPipe(usb_, endpoint) && GoneAfter(calls_.getLastError())) MarkGone();
}

std::optional<uint32_t> WinusbDevice::ProbeFrame() const {
    if (calls_.getCurrentFrameNumber == nullptr) return std::nullopt;
    ULONG frame = 0;
    LARGE_INTEGER when{};
    if (calls_.getCurrentFrameNumber(usb_, &frame, &when)) return static_cast<uint32_t>(frame);
    if (MayMeanDeviceGone(calls_.getLastError())) {
        MarkGone();
        return 0u;
    }
    return std::nullopt;
}

bool WinusbDevice::GoneAfter(DWORD error) const {
    if (MeansDeviceGone(error)) return true;
    if (error != ERROR_GEN_FAILURE) return false;
    // A stalled endpoint fails the same way; a device that still tells its frame number
    // is there. Without the frame number there is no asking: take it as gone.
    if (calls_.getCurrentFrameNumber == nullptr) return true;
    ULONG frame = 0;
    LARGE_INTEGER when{};
    return !calls_.getCurrentFrameNumber(usb_, &frame, &when);
}

std::optional<uint32_t> WinusbDevice::CurrentFrameNumber() {
    if (gone_.load()) return 0u;
    const std::optional<uint32_t> frame = ProbeFrame();
    if (!frame) return std::nullopt;
    if (gone_.load()) return 0u;
    // 0 tells the caller the device is gone; a present device's frame 0 reads as 1.
    return std::max<uint32_t>(*frame, 1);
}

bool WinusbDevice::IsPresent() const {
    if (gone_.load()) return false;
    // An idle device hears of its camera leaving only by asking it.
    ProbeFrame();
    return !gone_.load();
}

void WinusbDevice::SetTransferSize(uint8_t endpoint, uint32_t bytes) {
    const std::optional<EndpointDescriptor> found = FindEndpoint(endpoint);
    if (!found) return;
    std::lock_guard lock(mutex_);
    pieceSizes_.Ask(*found, bytes);
}

}  // namespace usbdev
