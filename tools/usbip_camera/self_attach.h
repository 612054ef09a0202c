#pragma once
// Keeps each camera of the server attached to this machine's virtual USB host
// controller: imports it over the server's own listening address and hands the
// connection to the kernel, and does so again each time the camera is back on the bus
// after a restart or an unplug, so that an update which restarts the camera runs
// through without a second program.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tools/usbip_camera/camera_server.h"

namespace usbip {

class SelfAttach {
public:
    SelfAttach(CameraServer& server, std::string serverAddress, std::string vhciFolder, CameraServer::Say say);
    ~SelfAttach();
    SelfAttach(const SelfAttach&) = delete;
    SelfAttach& operator=(const SelfAttach&) = delete;

    // Attaches every camera once; false with the reason when the first attach fails (no
    // controller, not root), then nothing keeps running.
    bool Start(std::string* why);
    void Stop();

private:
    bool AttachOnce(int cameraIndex, std::string* why);
    void Keep(int cameraIndex);

    CameraServer& server_;
    const std::string address_;
    const std::string vhciFolder_;
    CameraServer::Say say_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> keepers_;
};

}  // namespace usbip
