#include "gstreamer/failure_run.h"

#include <cstdio>

#include "tools/stream_core/error_text.h"

namespace tz3gst {
namespace {

constexpr int64_t kWarningIntervalMs = 1000;

}  // namespace

std::optional<std::string> FailureRun::Failed(uint32_t word, bool lost, int64_t nowMs) {
    ++inARow_;
    ++(lost ? lost_ : failed_);
    if (inARow_ < warnAfter_) return std::nullopt;
    if (inARow_ > warnAfter_ && lastWarningMs_ && nowMs - *lastWarningMs_ < kWarningIntervalMs) return std::nullopt;
    lastWarningMs_ = nowMs;
    char counts[160];
    std::snprintf(counts, sizeof counts, "%u images failed in a row (since the start %llu failed, %llu lost in transfer)",
                  inARow_, static_cast<unsigned long long>(failed_), static_cast<unsigned long long>(lost_));
    return std::string(counts) + "; the last: " + tz3host::ErrorText(word);
}

}  // namespace tz3gst
