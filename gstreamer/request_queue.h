#pragma once
// The image requests of the source that are in the library's hands: each one fills a
// buffer of the pool, which is the library's until the request's event is signalled and
// the caller's (and downstream's) after that. Requests are queued with Set_Image_Buffer
// until `depth` wait, and they finish in the order they were queued. A buffer that has
// been handed on is never queued again while someone holds it: the pool gives it back
// for a new request only once its last reference is gone.
//
// All calls but Interrupt and Resume come from one thread (the element's streaming
// thread, or its stop once that thread has ended).
#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/stream_core/usb_library.h"

namespace tz3gst {

enum class Outcome {
    Image,        // the oldest request came with its image
    Failed,       // the oldest request finished with an error word
    TimedOut,     // it did not finish in time; every request was cancelled
    Interrupted,  // Interrupt was called: the requests are still waiting
    Nothing,      // no request is waiting
};

struct Finished {
    Outcome outcome = Outcome::Nothing;
    GstBuffer* buffer = nullptr;  // Image: the caller's now
    uint32_t status = 0;          // Failed: the request's error word
    uint64_t sequence = 0;        // counts the requests queued, from 0
    GstClockTime arrival = GST_CLOCK_TIME_NONE;
};

// TopUp's answer when the pool gave no buffer.
inline constexpr uint32_t kNoBufferFromPool = 0xFFFFFFFFu;

class RequestQueue {
public:
    // The running time now, or GST_CLOCK_TIME_NONE without a clock.
    using Clock = std::function<GstClockTime()>;

    // `pool` must be active and give buffers of at least `imageBytes`.
    RequestQueue(const tz3host::UsbLibrary& library, void* handle, GstBufferPool* pool, uint32_t imageBytes,
                 uint32_t depth, Clock now);
    ~RequestQueue();  // drains
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // False when the events or the poll could not be made.
    bool Usable() const { return usable_; }

    // Queues requests until `depth` wait: 0, or the error word of the first refusal
    // (nothing more is queued then), or kNoBufferFromPool.
    uint32_t TopUp();
    uint32_t Waiting() const { return waiting_; }

    // Waits for the oldest request, at most `timeoutMs` (0: without limit). Each request
    // is stamped with the running time at which its event is first seen signalled: every
    // wait looks at all waiting requests, so a stamp is late at most by the time the
    // caller spent between two waits.
    Finished WaitOldest(uint32_t timeoutMs);

    // Cancels every waiting request and waits until the library has given each buffer
    // back; they go back to the pool. False when the library kept one beyond the time
    // limit: such buffers and their events are then left to the process, never freed.
    bool Drain();
    // Whether a drain gave up on the library.
    bool Abandoned() const { return abandoned_; }

    // From any thread: ends a WaitOldest or Pause under way and every later one at once,
    // until Resume.
    void Interrupt();
    void Resume();
    // Waits `ms` unless interrupted; false when interrupted.
    bool Pause(uint32_t ms);

private:
    struct Slot;
    Slot& Oldest();
    void StampArrivals();
    void Release(Slot& slot);

    const tz3host::UsbLibrary& library_;
    void* const handle_;
    GstBufferPool* const pool_;
    const uint32_t imageBytes_;
    Clock now_;
    // Never reallocated: the library writes the status words in place.
    std::unique_ptr<std::vector<Slot>> slots_;
    GstPoll* poll_ = nullptr;   // the waiting requests' events
    GstPoll* pause_ = nullptr;  // nothing but the interruption
    uint32_t oldest_ = 0;
    uint32_t waiting_ = 0;
    uint64_t sequence_ = 0;
    bool usable_ = false;
    bool abandoned_ = false;
};

}  // namespace tz3gst
