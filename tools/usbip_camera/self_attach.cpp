#include "tools/usbip_camera/self_attach.h"

#include <chrono>

#include "platform/stream_socket.h"
#include "tools/usbip_camera/vhci_attach.h"

namespace usbip {
namespace {
constexpr auto kPresenceLook = std::chrono::milliseconds(20);
constexpr auto kRetryAfterFailure = std::chrono::seconds(1);
}  // namespace

SelfAttach::SelfAttach(CameraServer& server, std::string serverAddress, std::string vhciFolder, CameraServer::Say say)
    : server_(server), address_(std::move(serverAddress)), vhciFolder_(std::move(vhciFolder)), say_(std::move(say)) {}

SelfAttach::~SelfAttach() { Stop(); }

bool SelfAttach::Start(std::string* why) {
    for (int i = 0; i < server_.CameraCount(); ++i) {
        if (!AttachOnce(i, why)) return false;
    }
    for (int i = 0; i < server_.CameraCount(); ++i) keepers_.emplace_back([this, i] { Keep(i); });
    return true;
}

void SelfAttach::Stop() {
    stopping_.store(true);
    for (auto& keeper : keepers_) keeper.join();
    keepers_.clear();
}

bool SelfAttach::AttachOnce(int cameraIndex, std::string* why) {
    auto socket = platform::ConnectTcp(address_, why);
    if (!socket) return false;
    socket->SendAtOnce();
    const std::string busId = BusIdOf(cameraIndex);
    const auto header = EncodeOpHeader({kVersion, kOpReqImport, 0});
    std::array<uint8_t, kOpHeaderSize + kBusIdSize> request{};
    std::copy(header.begin(), header.end(), request.begin());
    std::copy(busId.begin(), busId.end(), request.begin() + kOpHeaderSize);
    std::array<uint8_t, kOpHeaderSize> replyHeader{};
    std::array<uint8_t, kDeviceRecordSize> record{};
    if (!socket->WriteAll(request) || !socket->ReadExact(replyHeader) ||
        DecodeOpHeader(replyHeader).status != kOpOk || !socket->ReadExact(record)) {
        if (why) *why = "the server refused to import " + busId;
        return false;
    }
    const DeviceRecord device = DecodeDeviceRecord(record);
    const auto port = AttachToVhci(vhciFolder_, socket->NativeDescriptor(),
                                   device.busNumber << 16 | device.deviceNumber, device.speed, why);
    if (!port) {
        // The server's side ends with this connection, so the camera is free again.
        socket->Shutdown();
        return false;
    }
    say_(busId + " attached to port " + std::to_string(*port) + " of the virtual USB host controller");
    // The kernel holds the connection now; this process's descriptor of it goes.
    return true;
}

void SelfAttach::Keep(int cameraIndex) {
    while (!stopping_.load()) {
        if (server_.IsImported(cameraIndex) || !server_.IsPresent(cameraIndex)) {
            std::this_thread::sleep_for(kPresenceLook);
            continue;
        }
        std::string why;
        if (!AttachOnce(cameraIndex, &why)) {
            say_("cannot attach " + BusIdOf(cameraIndex) + " again: " + why);
            std::this_thread::sleep_for(kRetryAfterFailure);
        }
    }
}

}  // namespace usbip
