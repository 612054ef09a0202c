#pragma once
// One imported camera: the URB commands a USB/IP client (the kernel's vhci-hcd, or any
// other client) sends over the connection, carried out on an opened emulated camera,
// and their replies. Requests on the default control endpoint are answered at once;
// those on the camera's pipes are submitted to the camera and answered as they
// complete, in any order, as a host controller completes them. An unlink cancels a
// request that is still pending.
//
// The session ends when the client closes the connection, when the camera leaves the
// bus (a restart, an unplug: the connection is closed, which the client sees as the
// device's disconnect), or when the client sends what is not a URB command.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/stream_socket.h"
#include "tools/usbip_camera/camera_descriptors.h"
#include "tools/usbip_camera/usbip_wire.h"
#include "usblib/device/usb_bus.h"

namespace usbip {

class UrbSession {
public:
    UrbSession(platform::StreamSocket& socket, usbdev::BackendDevice& device, const CameraDescriptors& descriptors);
    ~UrbSession();
    UrbSession(const UrbSession&) = delete;
    UrbSession& operator=(const UrbSession&) = delete;

    enum class End { ClientClosed, CameraLeft, BadCommand };
    // Serves until the session ends; every request submitted to the camera is over when
    // it returns.
    End Serve();

private:
    struct Pending;

    End ReadCommands();
    bool OnSubmit(const CmdSubmit& command);
    bool OnUnlink(const CmdUnlink& command);
    void AnswerCompletions();
    void SendCompleted(const Pending& pending);
    bool Send(const std::vector<uint8_t>& bytes);
    void EndOnCameraLeft();

    platform::StreamSocket& socket_;
    usbdev::BackendDevice& device_;
    const CameraDescriptors& descriptors_;
    platform::Event completions_{platform::Event::Reset::Auto};
    std::mutex pendingLock_;
    std::list<std::unique_ptr<Pending>> pending_;
    std::size_t pendingBytes_ = 0;  // the buffers of `pending_`
    std::mutex answerLock_;  // held while completed requests are taken and answered
    std::mutex sendLock_;
    std::atomic<bool> ending_{false};
    std::atomic<bool> cameraLeft_{false};
};

}  // namespace usbip
