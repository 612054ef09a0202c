#include "gstreamer/request_queue.h"

#include <cerrno>

namespace tz3gst {
namespace {

// Once Cancel_Images has returned, every request finishes; this bounds a library that
// breaks that promise.
constexpr uint32_t kCancelledWaitMs = 5000;

// The library's events on Linux are eventfds carried in the handle (tz3_usb.h), which
// GstPoll waits for beside its own wake-up. Windows' event handles are not descriptors
// GstPoll can wait for: a port needs a wait of its own there.
int EventDescriptor(void* event) { return static_cast<int>(reinterpret_cast<intptr_t>(event)); }

gint64 MonotonicMs() { return g_get_monotonic_time() / 1000; }

}  // namespace

struct RequestQueue::Slot {
    void* event = nullptr;
    GstPollFD pollFd = GST_POLL_FD_INIT;
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
    uint32_t status = 0;
    uint64_t sequence = 0;
    GstClockTime arrival = GST_CLOCK_TIME_NONE;
    bool arrived = false;
};

RequestQueue::RequestQueue(const tz3host::UsbLibrary& library, void* handle, GstBufferPool* pool,
                           uint32_t imageBytes, uint32_t depth, Clock now)
    : library_(library),
      handle_(handle),
      pool_(pool),
      imageBytes_(imageBytes),
      now_(std::move(now)),
      slots_(std::make_unique<std::vector<Slot>>(depth < 1 ? 1 : depth)),
      poll_(gst_poll_new(TRUE)),
      pause_(gst_poll_new(TRUE)) {
    usable_ = poll_ != nullptr && pause_ != nullptr;
    for (Slot& slot : *slots_) {
        slot.event = Tz3_Create_Event();
        if (slot.event == nullptr || !usable_) {
            usable_ = false;
            continue;
        }
        slot.pollFd.fd = EventDescriptor(slot.event);
        usable_ = gst_poll_add_fd(poll_, &slot.pollFd) && gst_poll_fd_ctl_read(poll_, &slot.pollFd, FALSE);
    }
}

RequestQueue::~RequestQueue() {
    Drain();
    if (abandoned_) {
        // The library may still write into the buffers and signal the events.
        (void)slots_.release();
    } else {
        for (Slot& slot : *slots_) {
            if (slot.event != nullptr) Tz3_Close_Event(slot.event);
        }
    }
    if (poll_ != nullptr) gst_poll_free(poll_);
    if (pause_ != nullptr) gst_poll_free(pause_);
}

RequestQueue::Slot& RequestQueue::Oldest() { return (*slots_)[oldest_]; }

uint32_t RequestQueue::TopUp() {
    std::vector<Slot>& slots = *slots_;
    while (waiting_ < slots.size()) {
        Slot& slot = slots[(oldest_ + waiting_) % slots.size()];
        if (gst_buffer_pool_acquire_buffer(pool_, &slot.buffer, nullptr) != GST_FLOW_OK) {
            slot.buffer = nullptr;
            return kNoBufferFromPool;
        }
        if (!gst_buffer_map(slot.buffer, &slot.map, GST_MAP_WRITE)) {
            gst_buffer_unref(slot.buffer);
            slot.buffer = nullptr;
            return kNoBufferFromPool;
        }
        slot.status = 0;
        slot.arrived = false;
        slot.arrival = GST_CLOCK_TIME_NONE;
        // The first 0 asks the camera for a new image each time.
        const uint32_t refused =
            library_.Set_Image_Buffer(handle_, slot.event, 0, 0, 0, 0, slot.map.data, imageBytes_, &slot.status);
        if (refused != 0) {
            Release(slot);
            return refused;
        }
        slot.sequence = sequence_++;
        gst_poll_fd_ctl_read(poll_, &slot.pollFd, TRUE);
        ++waiting_;
    }
    return 0;
}

void RequestQueue::StampArrivals() {
    std::vector<Slot>& slots = *slots_;
    for (uint32_t i = 0; i < waiting_; ++i) {
        Slot& slot = slots[(oldest_ + i) % slots.size()];
        if (!slot.arrived && gst_poll_fd_can_read(poll_, &slot.pollFd)) {
            slot.arrived = true;
            slot.arrival = now_();
        }
    }
}

Finished RequestQueue::WaitOldest(uint32_t timeoutMs) {
    Finished finished;
    if (waiting_ == 0) return finished;
    Slot& slot = Oldest();
    finished.sequence = slot.sequence;
    const gint64 deadline = MonotonicMs() + timeoutMs;
    while (!slot.arrived) {
        const gint64 left = deadline - MonotonicMs();
        if (timeoutMs != 0 && left <= 0) {
            Drain();
            finished.outcome = Outcome::TimedOut;
            return finished;
        }
        const int ready = gst_poll_wait(poll_, timeoutMs == 0 ? GST_CLOCK_TIME_NONE : left * GST_MSECOND);
        if (ready < 0 && errno == EBUSY) {
            finished.outcome = Outcome::Interrupted;
            return finished;
        }
        if (ready > 0) StampArrivals();
    }
    // Left signalled: the library resets an event itself when it is queued again, and the
    // poll looks at the events of waiting requests only.
    gst_poll_fd_ctl_read(poll_, &slot.pollFd, FALSE);
    gst_buffer_unmap(slot.buffer, &slot.map);
    finished.status = slot.status;
    finished.arrival = slot.arrival;
    if (slot.status == 0) {
        finished.outcome = Outcome::Image;
        finished.buffer = slot.buffer;
    } else {
        finished.outcome = Outcome::Failed;
        gst_buffer_unref(slot.buffer);
    }
    slot.buffer = nullptr;
    oldest_ = (oldest_ + 1) % slots_->size();
    --waiting_;
    return finished;
}

void RequestQueue::Release(Slot& slot) {
    gst_buffer_unmap(slot.buffer, &slot.map);
    gst_buffer_unref(slot.buffer);
    slot.buffer = nullptr;
}

bool RequestQueue::Drain() {
    if (waiting_ == 0 || abandoned_) return !abandoned_;
    library_.Cancel_Images(handle_);
    const gint64 start = MonotonicMs();
    while (waiting_ > 0) {
        Slot& slot = Oldest();
        const gint64 spent = MonotonicMs() - start;
        // Straight on the event, not through the poll: an interruption must not cut this
        // wait short while the library still holds the buffer.
        if (spent >= kCancelledWaitMs ||
            !Tz3_Wait_Event(slot.event, static_cast<uint32_t>(kCancelledWaitMs - spent))) {
            abandoned_ = true;
            return false;
        }
        gst_poll_fd_ctl_read(poll_, &slot.pollFd, FALSE);
        Release(slot);
        oldest_ = (oldest_ + 1) % slots_->size();
        --waiting_;
    }
    return true;
}

void RequestQueue::Interrupt() {
    gst_poll_set_flushing(poll_, TRUE);
    gst_poll_set_flushing(pause_, TRUE);
}

void RequestQueue::Resume() {
    gst_poll_set_flushing(poll_, FALSE);
    gst_poll_set_flushing(pause_, FALSE);
}

bool RequestQueue::Pause(uint32_t ms) {
    const gint64 deadline = MonotonicMs() + ms;
    for (gint64 left = ms; left > 0; left = deadline - MonotonicMs()) {
        if (gst_poll_wait(pause_, left * GST_MSECOND) < 0 && errno == EBUSY) return false;
    }
    return true;
}

}  // namespace tz3gst
