#pragma once
// The hand-over of finished images from a stream to a display that may be slower. The
// stream publishes each image by swapping its buffer in and gets back an older buffer of
// the same size to queue again; the display swaps the newest one out when it is ready.
// An image the display did not take before the next one came is dropped, never waited
// for, so that a slow display never holds up the queue. No copy and no allocation after
// the start: only buffers change hands, under a lock held for a swap.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tz3host {

class LatestImage {
public:
    explicit LatestImage(std::size_t imageBytes) : newest_(imageBytes) {}

    // Stream side: `finished` (imageBytes long) becomes the newest image and comes back
    // holding a buffer that is free to fill.
    void Publish(std::vector<uint8_t>& finished);
    // Display side: when an image came since the last take, swaps it into `into` (which
    // must be imageBytes long) and returns true.
    bool TakeNewest(std::vector<uint8_t>& into);

    uint64_t Shown() const;    // images taken by the display
    uint64_t Dropped() const;  // images replaced before the display took them

private:
    mutable std::mutex lock_;
    std::vector<uint8_t> newest_;
    bool fresh_ = false;
    uint64_t shown_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace tz3host
