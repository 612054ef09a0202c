#pragma once
// A camera streaming without end through the request queue, as a host program keeps it
// running: `requestsQueued` buffers are queued with Set_Image_Buffer and one event each,
// and every finished request is queued again at once, so that the library's image thread
// always has the next request waiting. Each image that arrives goes to a LatestImage; the
// stream never waits for whoever shows it.
//
// The stream runs on a thread of its own between Start and Stop. It ends by itself when
// the camera is gone: a request finishes with "device not available", or a request fails
// and the library no longer finds the camera's device number (an unplugged camera's
// requests may fail as time-outs). After a run of failures as long as the queue, each
// request waits a moment before it is queued again, so that a camera that fails every
// image is asked a few times a second, not as fast as the CPU can.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "tools/stream_core/latest_image.h"
#include "tools/stream_core/usb_library.h"

namespace tz3host {

// Error words the stream tells apart.
inline constexpr uint32_t kDeviceNotAvailable = 0x80312006u;  // unplugged or switched off
inline constexpr uint32_t kRequestCancelled = 0x80312010u;
inline constexpr uint32_t kImageLostInTransfer = 0x80312018u;

// What the stream counted since it was made; a snapshot, read from any thread.
struct StreamCounts {
    uint64_t imagesOk = 0;
    uint64_t bytes = 0;      // of the images that arrived
    uint64_t failed = 0;     // requests that finished with an error word (lost ones not included)
    uint64_t lost = 0;       // requests the library reports as lost in transfer
    uint32_t lastError = 0;  // error word of the newest failure or loss, 0 before the first
    bool cameraGone = false;
    bool running = false;
};

class LiveStream {
public:
    // The library and the opened handle (of device `deviceNumber`) must outlive the stream.
    LiveStream(const UsbLibrary& library, void* handle, uint32_t deviceNumber, uint32_t imageBytes,
               uint32_t requestsQueued);
    ~LiveStream();  // stops
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // Starts the thread (no-op while it runs or once the camera is gone).
    void Start();
    // Cancels the waiting requests and ends the thread; returns once the library holds no
    // buffer of the stream any more.
    void Stop();

    LatestImage& Images() { return images_; }
    StreamCounts Counts() const;
    uint32_t ImageBytes() const { return imageBytes_; }

private:
    struct Slot;
    void Run();
    bool Queue(Slot& slot);
    void Finish(uint32_t status);
    void Refused(uint32_t word);

    const UsbLibrary& library_;
    void* const handle_;
    const uint32_t deviceNumber_;
    const uint32_t imageBytes_;
    const uint32_t requestsQueued_;
    LatestImage images_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    uint32_t failuresInARow_ = 0;  // stream thread only

    std::atomic<uint64_t> imagesOk_{0};
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint64_t> lost_{0};
    std::atomic<uint32_t> lastError_{0};
    std::atomic<bool> cameraGone_{false};
    std::atomic<bool> running_{false};
};

}  // namespace tz3host
