#include "tools/usbip_camera/camera_server.h"

#include <algorithm>

#include "tools/usbip_camera/urb_session.h"

namespace usbip {
namespace {
constexpr uint32_t kBusNumber = 1;
}  // namespace

std::string BusIdOf(int cameraIndex) { return std::to_string(kBusNumber) + "-" + std::to_string(cameraIndex + 1); }

uint32_t DevidOf(int cameraIndex) { return kBusNumber << 16 | static_cast<uint32_t>(cameraIndex + 2); }

CameraServer::CameraServer(usbdev::sim::EmulatedBus& bus, usbdev::UsbId id, Say say)
    : bus_(bus), say_(std::move(say)) {
    const auto& settings = bus_.State().Settings();
    for (int i = 0; i < bus_.State().CameraCount(); ++i) {
        descriptors_.emplace_back(id, settings.serial + static_cast<uint32_t>(i));
    }
    slots_.resize(descriptors_.size());
}

CameraServer::~CameraServer() { Stop(); }

void CameraServer::Start(platform::TcpListener& listener) {
    listener_ = &listener;
    acceptor_ = std::thread([this, &listener] { AcceptLoop(listener); });
}

void CameraServer::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_ && !acceptor_.joinable()) return;
        stopping_ = true;
        for (auto& socket : open_) socket->Shutdown();
    }
    changed_.notify_all();
    if (listener_ != nullptr) listener_->Close();
    if (acceptor_.joinable()) acceptor_.join();
    // No connection starts after the acceptor has ended: the list is complete.
    for (auto& connection : connections_) connection.join();
    connections_.clear();
}

void CameraServer::AcceptLoop(platform::TcpListener& listener) {
    while (auto accepted = listener.Accept()) {
        std::shared_ptr<platform::StreamSocket> socket(std::move(accepted));
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) break;
        socket->SendAtOnce();
        open_.push_back(socket);
        connections_.emplace_back([this, socket] {
            Serve(*socket);
            Forget(socket.get());
        });
    }
}

void CameraServer::Forget(platform::StreamSocket* socket) {
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase(std::remove_if(open_.begin(), open_.end(), [&](const auto& s) { return s.get() == socket; }),
                open_.end());
}

void CameraServer::Serve(platform::StreamSocket& socket) {
    std::array<uint8_t, kOpHeaderSize> bytes{};
    if (!socket.ReadExact(bytes)) return;
    const OpHeader header = DecodeOpHeader(bytes);
    if (header.version != kVersion) {
        say_("refused a client of protocol version " + std::to_string(header.version >> 8) + "." +
             std::to_string(header.version & 0xFF));
        return;
    }
    if (header.code == kOpReqDevlist) {
        ListDevices(socket);
    } else if (header.code == kOpReqImport) {
        Import(socket);
    }
}

DeviceRecord CameraServer::RecordOf(int cameraIndex) const {
    const CameraDescriptors& d = descriptors_[static_cast<std::size_t>(cameraIndex)];
    DeviceRecord record;
    record.busId = BusIdOf(cameraIndex);
    record.path = "/sys/devices/platform/tz3-usbip-camera/usb1/" + record.busId;
    record.busNumber = DevidOf(cameraIndex) >> 16;
    record.deviceNumber = DevidOf(cameraIndex) & 0xFFFF;
    record.speed = kSpeedHigh;
    record.vendor = d.Id().vendor;
    record.product = d.Id().product;
    record.bcdDevice = kBcdDevice;
    record.configurationValue = kConfigurationValue;
    record.configurationCount = 1;
    record.interfaceCount = 1;
    return record;
}

void CameraServer::ListDevices(platform::StreamSocket& socket) {
    std::vector<int> present;
    for (int i = 0; i < CameraCount(); ++i) {
        if (bus_.CameraIsPresent(i)) present.push_back(i);
    }
    const auto header = EncodeOpHeader({kVersion, kOpRepDevlist, kOpOk});
    std::vector<uint8_t> reply(header.begin(), header.end());
    const auto count = static_cast<uint32_t>(present.size());
    reply.insert(reply.end(), {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                               static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
    for (int i : present) {
        AppendDeviceRecord(reply, RecordOf(i));
        AppendInterfaceRecord(reply, {kVendorSpecificClass, 0, 0});
    }
    socket.WriteAll(reply);
}

void CameraServer::Import(platform::StreamSocket& socket) {
    std::array<uint8_t, kBusIdSize> busIdBytes{};
    if (!socket.ReadExact(busIdBytes)) return;
    const auto busId = DecodeBusId(busIdBytes);
    int index = -1;
    for (int i = 0; i < CameraCount(); ++i) {
        if (busId && *busId == BusIdOf(i)) index = i;
    }
    std::unique_ptr<usbdev::BackendDevice> device;
    std::string why = "no such device";
    if (index >= 0) {
        std::lock_guard<std::mutex> guard(lock_);
        Slot& slot = slots_[static_cast<std::size_t>(index)];
        if (slot.imported) {
            why = "already imported";
        } else if ((device = bus_.OpenCamera(index, &why)) != nullptr) {
            slot.imported = true;
            ++slot.imports;
        }
    }
    if (!device) {
        say_("refused the import of " + busId.value_or("?") + ": " + why);
        const auto refused = EncodeOpHeader({kVersion, kOpRepImport, kOpRefused});
        socket.WriteAll(refused);
        return;
    }
    const auto header = EncodeOpHeader({kVersion, kOpRepImport, kOpOk});
    std::vector<uint8_t> reply(header.begin(), header.end());
    AppendDeviceRecord(reply, RecordOf(index));
    say_(*busId + " imported");
    UrbSession::End end = UrbSession::End::ClientClosed;
    if (socket.WriteAll(reply)) {
        UrbSession session(socket, *device, descriptors_[static_cast<std::size_t>(index)]);
        end = session.Serve();
    }
    device.reset();
    switch (end) {
        case UrbSession::End::CameraLeft: say_(*busId + " left the bus (restart or unplug): disconnected"); break;
        case UrbSession::End::BadCommand: say_(*busId + ": the client sent what is not a URB command: disconnected"); break;
        case UrbSession::End::ClientClosed: say_(*busId + " released by the client"); break;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        slots_[static_cast<std::size_t>(index)].imported = false;
    }
    changed_.notify_all();
}

bool CameraServer::IsImported(int cameraIndex) {
    std::lock_guard<std::mutex> guard(lock_);
    return slots_[static_cast<std::size_t>(cameraIndex)].imported;
}

uint64_t CameraServer::ImportCount(int cameraIndex) {
    std::lock_guard<std::mutex> guard(lock_);
    return slots_[static_cast<std::size_t>(cameraIndex)].imports;
}

void CameraServer::WaitImportEnded(int cameraIndex, uint64_t import) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] {
        const Slot& slot = slots_[static_cast<std::size_t>(cameraIndex)];
        return stopping_ || slot.imports > import || !slot.imported;
    });
}

}  // namespace usbip
