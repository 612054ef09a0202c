// tz3-usbip-camera's URB session against whatever a USB/IP client sends once it has
// imported the camera: submits and unlinks on every endpoint, with any lengths, packet
// counts and setup packets, in any order. The session must neither crash nor hang, and
// must end when the client's stream ends.
//
// Input: the client's bytes after the import, as they would cross the connection.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "camsim/settings.h"
#include "platform/stream_socket.h"
#include "tools/usbip_camera/camera_descriptors.h"
#include "tools/usbip_camera/urb_session.h"
#include "usblib/device/backends/sim/emulated_bus.h"

namespace {

usbdev::sim::EmulatedBus& Bus() {
    // Small images, a camera that answers at once and is back at once after a REBOOT.
    static auto* bus = new usbdev::sim::EmulatedBus(*camsim::ParseSettings("image=16x4,reboot_ms=0"));
    return *bus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<usbdev::BackendDevice> device;
    while (!(device = Bus().OpenCamera(0))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto [server, client] = platform::StreamSocketPair();
    if (!server || !client) return 0;
    const usbip::CameraDescriptors descriptors({0x1209, 0x0001}, 1234567);

    // The client writes its bytes and ends its sending; what the session answers is read
    // and dropped, so that a full connection never holds the session up.
    std::thread writer([&, socket = client.get()] {
        socket->WriteAll(std::span<const uint8_t>(data, size));
        ::shutdown(socket->NativeDescriptor(), SHUT_WR);
    });
    std::thread reader([socket = client.get()] {
        std::vector<uint8_t> sink(4096);
        while (::recv(socket->NativeDescriptor(), sink.data(), sink.size(), 0) > 0) {
        }
    });
    usbip::UrbSession session(*server, *device, descriptors);
    session.Serve();
    // The session shut its side down: the reader meets the end, the writer an error.
    writer.join();
    reader.join();
    return 0;
}
