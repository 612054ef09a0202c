#pragma once
// Serves the cameras of an emulated bus to USB/IP clients: each camera is the device with
// bus id "1-<n>" (n from 1). A connection asks for the device list or imports one camera,
// which it then keeps until it closes or the camera leaves the bus (a restart, an
// unplug); once back on the bus the camera may be imported again, as a new device.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream_socket.h"
#include "tools/usbip_camera/camera_descriptors.h"
#include "tools/usbip_camera/usbip_wire.h"
#include "usblib/device/backends/sim/emulated_bus.h"

namespace usbip {

std::string BusIdOf(int cameraIndex);
uint32_t DevidOf(int cameraIndex);

class CameraServer {
public:
    using Say = std::function<void(const std::string&)>;
    CameraServer(usbdev::sim::EmulatedBus& bus, usbdev::UsbId id, Say say);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Takes connections from `listener` on a thread of its own until Stop.
    void Start(platform::TcpListener& listener);
    // Closes the listener and every connection, and waits for their threads.
    void Stop();

    int CameraCount() const { return static_cast<int>(descriptors_.size()); }
    bool IsPresent(int cameraIndex) { return bus_.CameraIsPresent(cameraIndex); }
    // Whether a connection holds the camera now; `imports` counts every import so far.
    bool IsImported(int cameraIndex);
    uint64_t ImportCount(int cameraIndex);
    // Waits until the camera's import `import` (a value of ImportCount) has ended, or Stop.
    void WaitImportEnded(int cameraIndex, uint64_t import);
    DeviceRecord RecordOf(int cameraIndex) const;

private:
    struct Slot {
        bool imported = false;
        uint64_t imports = 0;
    };

    void AcceptLoop(platform::TcpListener& listener);
    void Serve(platform::StreamSocket& socket);
    void ListDevices(platform::StreamSocket& socket);
    void Import(platform::StreamSocket& socket);
    void Forget(platform::StreamSocket* socket);

    usbdev::sim::EmulatedBus& bus_;
    std::vector<CameraDescriptors> descriptors_;
    Say say_;
    std::thread acceptor_;
    platform::TcpListener* listener_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::vector<std::shared_ptr<platform::StreamSocket>> open_;
    std::vector<std::thread> connections_;
    bool stopping_ = false;
};

}  // namespace usbip
