// tz3-usbip-camera: serves the emulated camera (the one TZ3_USB_SIM hosts inside the
// library) as a USB/IP device, so that programs reach it through a real USB stack: the
// kernel's vhci-hcd, usbfs, udev and libusb. With --attach it attaches its cameras to
// this machine's virtual host controller itself and again after every restart. Exit
// codes: 0 stopped by the user (Ctrl-C, SIGTERM), 1 it could not serve or attach,
// 2 the command line was wrong.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "camsim/settings.h"
#include "platform/interrupt_request.h"
#include "platform/stream_socket.h"
#include "tools/usbip_camera/camera_server.h"
#include "tools/usbip_camera/self_attach.h"
#include "tools/usbip_camera/vhci_attach.h"
#include "tz3/version.h"
#include "usblib/device/backends/camera_ids.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCommandLine = 2;

std::mutex g_sayLock;
void Say(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_sayLock);
    std::printf("tz3-usbip-camera: %s\n", line.c_str());
    std::fflush(stdout);
}

// The address the program reaches its own listener on: a listener on every address
// is reached on the loopback one.
std::string OwnAddress(const std::string& listen, uint16_t port) {
    const auto parts = platform::SplitHostPort(listen);
    const std::string host = parts && parts->first != "0.0.0.0" ? parts->first : "127.0.0.1";
    return host + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:3240";
    std::string cameraKeys = "1";
    bool attach = false;
    CLI::App app{"Serves the emulated camera as a USB/IP device, so that programs reach it through a real USB "
                 "stack (the kernel's vhci-hcd, usbfs, udev, libusb) without hardware.",
                 "tz3-usbip-camera"};
    app.set_version_flag("--version", std::string("tz3-usbip-camera ") + TZ3_VERSION_STRING);
    app.add_option("--listen", listen, "address and port to serve on (the loopback address unless told otherwise)")
        ->capture_default_str();
    app.add_option("--camera", cameraKeys,
                   "the emulated cameras: the keys of TZ3_USB_SIM (cameras=N, serial=S, image=WxH, timing=..., "
                   "fault=..., flash=DIR, trace=FILE)")
        ->capture_default_str();
    app.add_flag("--attach", attach,
                 "attach the cameras to this machine's virtual USB host controller (root; modprobe vhci-hcd), "
                 "and again after each restart or unplug");
    app.footer("The cameras carry the build's USB identifiers, or the first of TZ3_USB_IDS when it is set. "
               "Bus ids are 1-1 ... 1-N. Without --attach, attach from any machine with: usbip --tcp-port PORT "
               "attach -r HOST -b 1-1");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kExitCommandLine;
    }

    std::string why;
    if (!platform::IsIpv4Endpoint(listen)) {
        std::fprintf(stderr, "tz3-usbip-camera: --listen: not an IPv4 address and port such as 127.0.0.1:3240: \"%s\"\n",
                     listen.c_str());
        return kExitCommandLine;
    }
    const auto settings = camsim::ParseSettings(cameraKeys == "1" ? "" : cameraKeys, &why);
    if (!settings) {
        std::fprintf(stderr, "tz3-usbip-camera: --camera: %s\n", why.c_str());
        return kExitCommandLine;
    }
    const auto ids = usbdev::CameraIdsFromEnvironment(&why);
    if (ids.empty()) {
        std::fprintf(stderr, "tz3-usbip-camera: %s\n", why.c_str());
        return kExitCommandLine;
    }
    if (settings->cameras == 0) {
        std::fprintf(stderr, "tz3-usbip-camera: --camera: cameras=0 leaves nothing to serve\n");
        return kExitCommandLine;
    }

    platform::ScopedInterruptCatching stopRequests;
    auto listener = platform::TcpListener::Listen(listen, &why);
    if (!listener) {
        std::fprintf(stderr, "tz3-usbip-camera: %s\n", why.c_str());
        return kExitFailed;
    }
    usbdev::sim::EmulatedBus bus(*settings);
    usbip::CameraServer server(bus, ids.front(), Say);
    server.Start(*listener);
    const std::string own = OwnAddress(listen, listener->Port());
    char id[16];
    std::snprintf(id, sizeof id, "%04x:%04x", ids.front().vendor, ids.front().product);
    const int count = server.CameraCount();
    const std::string last = std::to_string(settings->serial + static_cast<uint32_t>(count - 1));
    Say(count == 1 ? "serving the emulated camera " + std::string(id) + " (bus id 1-1, serial " + last + ") on " + own
                   : "serving " + std::to_string(count) + " emulated cameras " + id + " (bus ids 1-1 to 1-" +
                         std::to_string(count) + ", serials " + std::to_string(settings->serial) + " to " + last +
                         ") on " + own);

    usbip::SelfAttach selfAttach(server, own, usbip::kVhciFolder, Say);
    if (attach && !selfAttach.Start(&why)) {
        std::fprintf(stderr, "tz3-usbip-camera: cannot attach: %s\n", why.c_str());
        server.Stop();
        return kExitFailed;
    }
    while (platform::InterruptRequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Say("stopping");
    selfAttach.Stop();
    server.Stop();
    return kExitStopped;
}
