#pragma once
// The per-device first-in first-out queue of image requests, guarded by its own lock.
// Callers' threads add at the tail; only the image thread looks at and removes the head.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace tz3usb {

struct ImageRequest {
    void* event = nullptr;       // host event signalled when the request is finished
    uint32_t segment = 0;
    uint32_t firstImage = 0;     // 0: a new image; else the image to read from the segment
    uint32_t lastImage = 0;
    uint32_t reserved = 0;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t* status = nullptr;  // receives the request's error word
};

class BufferQueue {
public:
    void Push(const ImageRequest& request);
    // Raises `pending` within `limit` and adds the request, both under the queue's lock,
    // so that a drain (a cancel) finds every counted request in the queue; false, and
    // nothing changed, when the limit is reached.
    bool PushCounted(const ImageRequest& request, std::atomic<uint32_t>& pending, uint32_t limit);
    // A copy of the head, or nothing when empty.
    std::optional<ImageRequest> Front() const;
    // Removes the head; false ("SB Queue underflow !") when empty.
    bool Pop();
    bool Empty() const;
    std::size_t Size() const;
    // Removes every request, handing each to `finish` (under the lock, head first).
    template <typename Finish>
    void Drain(Finish finish) {
        std::lock_guard<std::mutex> guard(lock_);
        while (!items_.empty()) {
            finish(items_.front());
            items_.pop_front();
        }
    }

private:
    mutable std::mutex lock_;
    std::deque<ImageRequest> items_;
};

}  // namespace tz3usb
