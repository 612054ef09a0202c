#pragma once
// One run of the source, from its start to its stop: the interface library under the
// file name it was given (loaded once, kept to the end of the process), the camera open
// with its transfer parameters, a pool of image buffers and the requests in flight.
// Ending it cancels the requests and waits for each buffer before the pool and the
// camera go.
#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gstreamer/camera_opening.h"
#include "gstreamer/failure_run.h"
#include "gstreamer/request_queue.h"
#include "tools/stream_core/usb_library.h"

namespace tz3gst {

struct SourceSettings {
    std::string libraryFile;
    CameraWish camera;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t requestsQueued = 8;

    uint32_t ImageBytes() const { return width * height * 2; }
};

class SourceSession {
public:
    // The session, or nothing with `failure` set.
    static std::unique_ptr<SourceSession> Start(const SourceSettings& settings, GstCaps* caps,
                                                RequestQueue::Clock now, OpenFailure* failure);
    ~SourceSession();
    SourceSession(const SourceSession&) = delete;
    SourceSession& operator=(const SourceSession&) = delete;

    RequestQueue& Requests() { return *requests_; }
    FailureRun& Failures() { return failures_; }
    uint32_t DeviceNumber() const { return camera_.deviceNumber; }
    uint64_t ImageTimeNs() const { return imageTimeNs_; }
    // After a failed or refused request with `word`: whether the camera has left the bus.
    bool CameraGone(uint32_t word) const;
    bool EmulatedOnUsb() const;

private:
    SourceSession(const tz3host::UsbLibrary& library, uint32_t requestsQueued)
        : library_(library), failures_(requestsQueued) {}

    const tz3host::UsbLibrary& library_;
    OpenedCamera camera_;
    GstBufferPool* pool_ = nullptr;
    std::unique_ptr<RequestQueue> requests_;
    FailureRun failures_;
    uint64_t imageTimeNs_ = 0;
};

}  // namespace tz3gst
