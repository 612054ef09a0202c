#pragma once
// DWPendingBuffers is raised by callers' threads and lowered by the image thread; both
// changes go through these two so that neither a concurrent raise can pass the limit
// nor a lowering after a cancel (which sets it to 0) can wrap it around.
#include <atomic>
#include <cstdint>

namespace tz3usb {

// Raises `count` by 1 unless that would exceed `limit`; false (unchanged) then.
inline bool RaisePendingWithin(std::atomic<uint32_t>& count, uint32_t limit) {
    uint32_t current = count.load();
    do {
        if (current + 1 > limit) return false;
    } while (!count.compare_exchange_weak(current, current + 1));
    return true;
}

// Lowers `count` by 1 if it is above 0.
inline void LowerPending(std::atomic<uint32_t>& count) {
    uint32_t current = count.load();
    while (current > 0 && !count.compare_exchange_weak(current, current - 1)) {
    }
}

}  // namespace tz3usb
