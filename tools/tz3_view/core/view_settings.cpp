#include "tools/tz3_view/core/view_settings.h"

#include <CLI/CLI.hpp>

#include <map>

#include "tz3/version.h"

namespace tz3view {

std::optional<int> ParseViewCommandLine(int argc, const char* const* argv, ViewSettings& settings,
                                        std::string& message) {
    CLI::App app{"Shows the live image of a camera through the TZ3 USB interface library.", "tz3-view"};
    app.set_version_flag("--version", std::string("tz3-view ") + TZ3_VERSION_STRING);
    app.add_option("-c,--camera", settings.camera, "device number of the camera")->capture_default_str();
    app.add_option("--width", settings.width, "image width in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--height", settings.height, "image height in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--mode", settings.transfer.endpoint, "image endpoint: bulk or iso (default: as opened)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, tz3host::Endpoint>{
            {"bulk", tz3host::Endpoint::Bulk}, {"iso", tz3host::Endpoint::Isochronous}}));
    app.add_flag("--packed", settings.transfer.packed, "12-bit packed image data (bulk endpoint only)");
    app.add_option("--packets", settings.transfer.packetsPerRequest, "packets per data request")
        ->check(CLI::PositiveNumber);
    app.add_option("--queued", settings.requestsQueued, "requests kept waiting in the queue")
        ->check(CLI::Range(1, 32))
        ->capture_default_str();
    app.add_option("--snapshots", settings.snapshotFolder, "folder the snapshots are saved in")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        const int code = app.exit(e, out, err);
        message = out.str() + err.str();
        return code == 0 ? 0 : 2;
    }
    if (settings.transfer.packed && settings.transfer.endpoint == tz3host::Endpoint::Isochronous) {
        message = "tz3-view: the isochronous endpoint carries no packed images\n";
        return 2;
    }
    return std::nullopt;
}

}  // namespace tz3view
