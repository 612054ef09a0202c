#include "tools/usbip_camera/vhci_attach.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace usbip {
namespace {
constexpr unsigned kPortFree = 4;  // VDEV_ST_NULL
}  // namespace

std::optional<uint32_t> FreeHighSpeedPort(std::string_view statusText) {
    std::istringstream lines{std::string(statusText)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hub;
        unsigned port = 0;
        unsigned state = 0;
        if (!(fields >> hub >> port >> state) || hub != "hs") continue;
        if (state == kPortFree) return port;
    }
    return std::nullopt;
}

std::optional<uint32_t> AttachToVhci(const std::string& folder, int descriptor, uint32_t devid, uint32_t speed,
                                     std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        if (why) *why = "no virtual USB host controller at " + folder + " (load it: modprobe vhci-hcd)";
        return std::nullopt;
    }
    // A controller with many ports spreads their lines over status, status.1, ...
    std::string statusText;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name != "status" && name.rfind("status.", 0) != 0) continue;
        std::ifstream file(entry.path());
        statusText += std::string(std::istreambuf_iterator<char>(file), {});
    }
    const auto port = FreeHighSpeedPort(statusText);
    if (!port) {
        if (why) *why = "the virtual USB host controller has no free high-speed port";
        return std::nullopt;
    }
    std::ofstream attach(folder + "/attach");
    attach << *port << ' ' << descriptor << ' ' << devid << ' ' << speed;
    attach.flush();
    if (!attach) {
        if (why) *why = "the virtual USB host controller refused the device (" + std::string(std::strerror(errno)) + ")";
        return std::nullopt;
    }
    return port;
}

}  // namespace usbip
