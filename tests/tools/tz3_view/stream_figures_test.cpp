// The status figures: rates between two readings and the status line's words.
#include <gtest/gtest.h>

#include "tools/tz3_view/core/stream_figures.h"

namespace {

TEST(FigureMeter, RatesAreOverTheIntervalBetweenReadings) {
    tz3view::FigureMeter meter;
    tz3host::StreamCounts counts;
    counts.imagesOk = 100;
    counts.bytes = 100 * 1000000ull;
    EXPECT_EQ(meter.Update(counts, 10, 5.0).imagesPerSecond, 0) << "no interval yet";
    counts.imagesOk = 150;
    counts.bytes = 150 * 1000000ull;
    const tz3view::StreamFigures f = meter.Update(counts, 30, 7.0);
    EXPECT_DOUBLE_EQ(f.imagesPerSecond, 25.0);
    EXPECT_DOUBLE_EQ(f.megabytesPerSecond, 25.0);
    EXPECT_DOUBLE_EQ(f.shownPerSecond, 10.0);
}

TEST(StatusLine, SaysWhatTheUserMustKnowFirstAndNamesTheLastError) {
    tz3view::StreamFigures f;
    f.imagesPerSecond = 12.5;
    f.failed = 2;
    f.lastError = 0x80312006u;
    f.cameraGone = true;
    f.emulated = true;
    const std::string line = tz3view::StatusLine(f);
    EXPECT_EQ(line.rfind("camera gone; ", 0), 0u) << line;
    EXPECT_NE(line.find("12.5 images/s"), std::string::npos) << line;
    EXPECT_NE(line.find("failed 2, lost 0"), std::string::npos) << line;
    EXPECT_NE(line.find("(last: " + tz3view::ErrorText(0x80312006u) + ")"), std::string::npos) << line;
    EXPECT_NE(tz3view::ErrorText(0x80312006u).find("Open driver or driver class failed."), std::string::npos);
    EXPECT_NE(line.find("; emulated camera"), std::string::npos) << line;

    const std::string quiet = tz3view::StatusLine(tz3view::StreamFigures{});
    EXPECT_EQ(quiet.find("last:"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("emulated"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("gone"), std::string::npos) << quiet;
}

}  // namespace
