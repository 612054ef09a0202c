#pragma once
// The viewer's status figures: rates over the last interval (about a second) and the
// counts since the camera was opened, and the status line both windows show.
#include <cstdint>
#include <string>

#include "tools/stream_core/error_text.h"
#include "tools/stream_core/live_stream.h"

namespace tz3view {

struct StreamFigures {
    double imagesPerSecond = 0;
    double megabytesPerSecond = 0;
    double shownPerSecond = 0;
    uint64_t failed = 0;
    uint64_t lost = 0;
    uint32_t lastError = 0;
    bool cameraGone = false;
    bool paused = false;
    bool emulated = false;
};

// Rates from two readings of the counts.
class FigureMeter {
public:
    // `seconds` is a monotonic time; the first call (and one after Reset) gives rates of 0.
    StreamFigures Update(const tz3host::StreamCounts& counts, uint64_t shown, double seconds);
    void Reset() { started_ = false; }

private:
    bool started_ = false;
    double seconds_ = 0;
    uint64_t images_ = 0;
    uint64_t bytes_ = 0;
    uint64_t shown_ = 0;
};

// "camera gone" or "paused" first when so, then "25.0 images/s, 15.4 MB/s, shown 25.0/s,
// failed 0, lost 0", the last error's text when there was one, and "emulated camera".
std::string StatusLine(const StreamFigures& figures);

// The error word as the operator reads it: its text from the error-text table.
using tz3host::ErrorText;

}  // namespace tz3view
