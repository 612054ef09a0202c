#include "tools/tz3_view/core/stream_figures.h"

#include <cstdio>

namespace tz3view {

StreamFigures FigureMeter::Update(const tz3host::StreamCounts& counts, uint64_t shown, double seconds) {
    StreamFigures figures;
    figures.failed = counts.failed;
    figures.lost = counts.lost;
    figures.lastError = counts.lastError;
    figures.cameraGone = counts.cameraGone;
    const double interval = seconds - seconds_;
    if (started_ && interval > 0) {
        figures.imagesPerSecond = static_cast<double>(counts.imagesOk - images_) / interval;
        figures.megabytesPerSecond = static_cast<double>(counts.bytes - bytes_) / 1e6 / interval;
        figures.shownPerSecond = static_cast<double>(shown - shown_) / interval;
    }
    started_ = true;
    seconds_ = seconds;
    images_ = counts.imagesOk;
    bytes_ = counts.bytes;
    shown_ = shown;
    return figures;
}

std::string StatusLine(const StreamFigures& f) {
    std::string line;
    if (f.cameraGone) line += "camera gone; ";
    if (f.paused) line += "paused; ";
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.1f images/s, %.1f MB/s, shown %.1f/s, failed %llu, lost %llu",
                  f.imagesPerSecond, f.megabytesPerSecond, f.shownPerSecond, static_cast<unsigned long long>(f.failed),
                  static_cast<unsigned long long>(f.lost));
    line += figures;
    if (f.lastError != 0) line += " (last: " + ErrorText(f.lastError) + ")";
    if (f.emulated) line += "; emulated camera";
    return line;
}

}  // namespace tz3view
