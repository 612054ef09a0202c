#pragma once
// What tz3-view is asked to show: which camera and how its images travel. Read from the
// command line by both window systems' programs.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/stream_core/transfer_choice.h"

namespace tz3view {

struct ViewSettings {
    uint32_t camera = 0;
    uint32_t width = 640;
    uint32_t height = 480;
    tz3host::TransferChoice transfer;
    uint32_t requestsQueued = 8;
    std::string snapshotFolder = ".";

    uint32_t ImageBytes() const { return width * height * 2; }
};

// Parses tz3-view's command line. Returns the exit code when the program is to end at
// once (0 after --help or --version, 2 for a wrong command line) with the text to show
// in `message`; nothing when the viewer is to open.
std::optional<int> ParseViewCommandLine(int argc, const char* const* argv, ViewSettings& settings,
                                        std::string& message);

}  // namespace tz3view
