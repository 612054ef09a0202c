#include "tools/stream_core/live_stream.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace tz3host {

struct LiveStream::Slot {
    std::vector<uint8_t> buffer;
    void* event = nullptr;
    uint32_t status = 0;
    bool waiting = false;
};

namespace {

// A wait on one request is cut into steps of this length so that a stop is seen soon.
constexpr uint32_t kStopCheckMs = 20;
// After a refused request, the next try waits this long: a refusal repeats until the
// cause goes away, and a tight loop would only burn the CPU.
constexpr uint32_t kRetryAfterRefusalMs = 100;
// Once Cancel_Images has returned, every request has finished; this only bounds a
// library that breaks that promise.
constexpr uint32_t kCancelledWaitMs = 5000;

}  // namespace

LiveStream::LiveStream(const UsbLibrary& library, void* handle, uint32_t deviceNumber, uint32_t imageBytes,
                       uint32_t requestsQueued)
    : library_(library),
      handle_(handle),
      deviceNumber_(deviceNumber),
      imageBytes_(imageBytes),
      requestsQueued_(std::clamp<uint32_t>(requestsQueued, 1, 32)),
      images_(imageBytes) {}

LiveStream::~LiveStream() { Stop(); }

void LiveStream::Start() {
    if (thread_.joinable() || cameraGone_.load()) return;
    stopping_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void LiveStream::Stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

StreamCounts LiveStream::Counts() const {
    StreamCounts counts;
    counts.imagesOk = imagesOk_.load();
    counts.bytes = bytes_.load();
    counts.failed = failed_.load();
    counts.lost = lost_.load();
    counts.lastError = lastError_.load();
    counts.cameraGone = cameraGone_.load();
    counts.running = running_.load();
    return counts;
}

bool LiveStream::Queue(Slot& slot) {
    // The first 0 asks the camera for a new image each time.
    const uint32_t refused =
        library_.Set_Image_Buffer(handle_, slot.event, 0, 0, 0, 0, slot.buffer.data(), imageBytes_, &slot.status);
    slot.waiting = refused == 0;
    if (refused != 0) Refused(refused);
    return slot.waiting;
}

void LiveStream::Refused(uint32_t word) {
    lastError_.store(word);
    ++failed_;
    ++failuresInARow_;
    if (word == kDeviceNotAvailable || library_.Check_Device_Availability(deviceNumber_) != 0) cameraGone_.store(true);
}

void LiveStream::Finish(uint32_t status) {
    if (status == 0) {
        ++imagesOk_;
        bytes_ += imageBytes_;
        failuresInARow_ = 0;
        return;
    }
    lastError_.store(status);
    ++failuresInARow_;
    if (status == kImageLostInTransfer) {
        ++lost_;
    } else {
        ++failed_;
    }
    if (status == kDeviceNotAvailable || library_.Check_Device_Availability(deviceNumber_) != 0) {
        cameraGone_.store(true);
    }
}

void LiveStream::Run() {
    // Owned through a pointer: should a cancel not come back, the library may still write
    // into these buffers, and then they are left to the process rather than freed under it.
    auto owned = std::make_unique<std::vector<Slot>>(requestsQueued_);
    std::vector<Slot>& slots = *owned;
    for (Slot& slot : slots) {
        slot.buffer.resize(imageBytes_);
        slot.event = Tz3_Create_Event();
    }
    for (Slot& slot : slots) {
        if (!Queue(slot)) break;
    }
    // Requests finish in the order they were queued, so the slots are served in turn.
    for (std::size_t next = 0; !stopping_.load() && !cameraGone_.load(); next = (next + 1) % slots.size()) {
        Slot& slot = slots[next];
        if (!slot.waiting) {
            platform::Sleep(kRetryAfterRefusalMs);
            if (!stopping_.load()) Queue(slot);
            continue;
        }
        bool finished = false;
        while (!(finished = Tz3_Wait_Event(slot.event, kStopCheckMs) != 0) && !stopping_.load()) {
        }
        if (!finished) break;
        slot.waiting = false;
        if (slot.status == kRequestCancelled && stopping_.load()) break;
        Finish(slot.status);
        if (slot.status == 0) images_.Publish(slot.buffer);
        if (failuresInARow_ >= requestsQueued_) platform::Sleep(kRetryAfterRefusalMs);
        if (!stopping_.load() && !cameraGone_.load()) Queue(slot);
    }
    // Cancel_Images finishes every waiting request; a camera that is gone has mostly
    // finished them already, and its cancel may fail while the events still come.
    if (std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.waiting; })) {
        library_.Cancel_Images(handle_);
    }
    const uint32_t cancelled = platform::TickCount();
    bool released = true;
    for (Slot& slot : slots) {
        if (!slot.waiting) continue;
        const uint32_t spent = platform::ElapsedSince(cancelled);
        released = released && spent < kCancelledWaitMs && Tz3_Wait_Event(slot.event, kCancelledWaitMs - spent) != 0;
    }
    if (released) {
        for (Slot& slot : slots) {
            if (slot.event != nullptr) Tz3_Close_Event(slot.event);
        }
    } else {
        owned.release();
    }
    running_.store(false);
}

}  // namespace tz3host
