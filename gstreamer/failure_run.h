#pragma once
// The source's account of failed images: a camera that fails image after image is
// reported while it goes on, with counts, never passed over in silence, and the
// stream then waits a moment between tries rather than asking as fast as the CPU can.
#include <cstdint>
#include <optional>
#include <string>

namespace tz3gst {

class FailureRun {
public:
    // A warning is due when `warnAfter` images have failed in a row, and then at most
    // once a second while they go on failing.
    explicit FailureRun(uint32_t warnAfter) : warnAfter_(warnAfter < 1 ? 1 : warnAfter) {}

    void Succeeded() { inARow_ = 0; }
    // Counts a failed image (its error word; lost in transfer or failed otherwise) at
    // `nowMs` on a monotonic clock; returns the warning's text when one is due.
    std::optional<std::string> Failed(uint32_t word, bool lost, int64_t nowMs);

    // Whether the run is long enough that the next try should wait.
    bool Long() const { return inARow_ >= warnAfter_; }
    uint32_t InARow() const { return inARow_; }
    uint64_t FailedInAll() const { return failed_; }
    uint64_t LostInAll() const { return lost_; }

private:
    const uint32_t warnAfter_;
    uint32_t inARow_ = 0;
    uint64_t failed_ = 0;
    uint64_t lost_ = 0;
    std::optional<int64_t> lastWarningMs_;
};

}  // namespace tz3gst
