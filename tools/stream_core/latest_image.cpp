#include "tools/stream_core/latest_image.h"

#include <utility>

namespace tz3host {

void LatestImage::Publish(std::vector<uint8_t>& finished) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (fresh_) ++dropped_;
    std::swap(finished, newest_);
    fresh_ = true;
}

bool LatestImage::TakeNewest(std::vector<uint8_t>& into) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!fresh_ || into.size() != newest_.size()) return false;
    std::swap(into, newest_);
    fresh_ = false;
    ++shown_;
    return true;
}

uint64_t LatestImage::Shown() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return shown_;
}

uint64_t LatestImage::Dropped() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return dropped_;
}

}  // namespace tz3host
