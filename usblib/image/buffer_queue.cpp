#include "usblib/image/buffer_queue.h"

#include "usblib/image/pending_count.h"

namespace tz3usb {

void BufferQueue::Push(const ImageRequest& request) {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(request);
}

bool BufferQueue::PushCounted(const ImageRequest& request, std::atomic<uint32_t>& pending, uint32_t limit) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!RaisePendingWithin(pending, limit)) return false;
    try {
        items_.push_back(request);
    } catch (...) {
        LowerPending(pending);
        throw;
    }
    return true;
}

std::optional<ImageRequest> BufferQueue::Front() const {
    std::lock_guard<std::mutex> guard(lock_);
    if (items_.empty()) return std::nullopt;
    return items_.front();
}

bool BufferQueue::Pop() {
    std::lock_guard<std::mutex> guard(lock_);
    if (items_.empty()) return false;
    items_.pop_front();
    return true;
}

bool BufferQueue::Empty() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.empty();
}

std::size_t BufferQueue::Size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
}

}  // namespace tz3usb
