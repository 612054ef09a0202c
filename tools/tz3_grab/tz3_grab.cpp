// tz3-grab: the example host program of the camera's USB interface library. It loads
// the library by name, opens a camera, optionally sets the transfer parameters, grabs
// images through the request queue (or Get_Image_Queued), writes them as 16-bit PGM
// files and prints what it achieved. Exit codes as vrdmon-cli's: 0 done, 1 the grab ran
// and failed (no library, no camera, refused parameters, failed images), 2 the command
// line was wrong and nothing ran; stopped by the user (Ctrl-C, SIGTERM, the console
// closing), it ends between two images, prints its figures and exits with the status a
// shell gives such a stop (130, 143, 129).
#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/interrupt_request.h"
#include "programmer/access/device_access_reason.h"
#include "tools/stream_core/emulation.h"
#include "tools/stream_core/error_text.h"
#include "tools/stream_core/grab_session.h"
#include "tools/stream_core/pgm_writer.h"
#include "tools/stream_core/transfer_choice.h"
#include "tools/stream_core/usb_library.h"
#include "tz3/version.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCommandLine = 2;

using tz3host::GrabMethod;

using tz3host::Endpoint;

struct Options {
    uint32_t camera = 0;
    uint32_t width = 640;
    uint32_t height = 480;
    tz3host::TransferChoice transfer;
    std::string outDir;
    tz3host::GrabPlan plan;
};

// The library's word, its text, and what the device access layer found (permission,
// busy, no camera with the identifiers looked for): what the user can act on.
void ReportOpenFailure(uint32_t camera, uint32_t word) {
    std::fprintf(stderr, "tz3-grab: camera %u does not open: 0x%08X: %s\n", camera, word,
                 tz3host::ErrorText(word).c_str());
    const std::string why = vrdmon::DeviceAccessReason(camera);
    if (!why.empty()) std::fprintf(stderr, "tz3-grab: %s\n", why.c_str());
    std::fprintf(stderr, "tz3-grab: `vrdmon-cli list` shows the cameras on the bus and why one does not open\n");
}

int Run(const Options& options) {
    // Caught for the whole run: a stop that came while the camera opened still ends the
    // grab before its first file, and no file is ever cut off by the stop.
    const platform::ScopedInterruptCatching catching;
    // Said before anything else: figures of an emulated camera must not pass for a real one's.
    if (tz3host::CameraIsEmulated()) {
        std::printf("tz3-grab: the camera is emulated (TZ3_USB_SIM is set)\n");
        std::fflush(stdout);
    }
    tz3host::UsbLibrary library;
    if (!library.Load()) {
        std::fprintf(stderr, "tz3-grab: cannot load the interface library: %s\n", library.Error().c_str());
        return kExitFailed;
    }
    void* handle = nullptr;
    if (const uint32_t opened = library.Open_Cam(options.camera, &handle); opened != 0) {
        ReportOpenFailure(options.camera, opened);
        return kExitFailed;
    }
    if (!tz3host::CameraIsEmulated() && tz3host::CameraIsEmulatedOnUsb(library, handle)) {
        std::printf("tz3-grab: the camera is emulated (tz3-usbip-camera, on USB)\n");
        std::fflush(stdout);
    }
    int exitCode = kExitDone;
    if (const uint32_t set = tz3host::ApplyTransferChoice(library, handle, options.transfer); set != 0) {
        std::fprintf(stderr, "tz3-grab: transfer parameters refused: 0x%08X\n", set);
        exitCode = kExitFailed;
    } else {
        tz3host::GrabPlan plan = options.plan;
        plan.imageBytes = options.width * options.height * 2;
        plan.stopRequested = [] { return platform::InterruptRequestCount() != 0; };
        tz3host::ImageSink sink;
        uint32_t unwritten = 0;
        std::error_code folderError;
        if (!options.outDir.empty()) std::filesystem::create_directories(options.outDir, folderError);
        if (folderError) {
            std::fprintf(stderr, "tz3-grab: cannot make the folder %s: %s\n", options.outDir.c_str(),
                         folderError.message().c_str());
            library.Close_Cam(&handle);
            return kExitFailed;
        }
        if (!options.outDir.empty()) {
            sink = [&](uint32_t index, std::span<const uint8_t> image) {
                char name[32];
                std::snprintf(name, sizeof name, "image_%05u.pgm", index);
                if (!tz3host::WritePgm16(std::filesystem::path(options.outDir) / name, options.width, options.height,
                                         image)) {
                    std::fprintf(stderr, "tz3-grab: cannot write %s\n", name);
                    ++unwritten;
                }
            };
        }
        const tz3host::GrabResult result = tz3host::Grab(library, handle, plan, sink);
        std::printf("%u images of %u bytes in %.3f s: %.1f images/s, %.1f MB/s, %u failures", result.imagesOk,
                    plan.imageBytes, result.seconds, result.ImagesPerSecond(), result.MegabytesPerSecond(),
                    result.failures);
        if (result.failures != 0) std::printf(" (first: 0x%08X)", result.firstError);
        if (unwritten != 0) std::printf(", %u not written", unwritten);
        std::printf("\n");
        exitCode = result.failures == 0 && unwritten == 0 ? kExitDone : kExitFailed;
    }
    library.Close_Cam(&handle);
    if (platform::InterruptRequestCount() != 0) return platform::ExitStatusFor(platform::LatestInterruptKind());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Grabs images from a camera through the TZ3 USB interface library.", "tz3-grab"};
    app.set_version_flag("--version", std::string("tz3-grab ") + TZ3_VERSION_STRING);
    app.add_option("-c,--camera", options.camera, "device number of the camera")->capture_default_str();
    app.add_option("-n,--images", options.plan.images, "images to grab")->capture_default_str();
    app.add_option("--width", options.width, "image width in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--height", options.height, "image height in pixels")
        ->check(CLI::Range(1, 16384))
        ->capture_default_str();
    app.add_option("--mode", options.transfer.endpoint, "image endpoint: bulk or iso (default: as opened)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, Endpoint>{{"bulk", Endpoint::Bulk}, {"iso", Endpoint::Isochronous}}));
    app.add_flag("--packed", options.transfer.packed, "12-bit packed image data (bulk endpoint only)");
    app.add_option("--packets", options.transfer.packetsPerRequest, "packets per data request")
        ->check(CLI::PositiveNumber);
    app.add_option("--method", options.plan.method, "queue: Set_Image_Buffer and events; sync: Get_Image_Queued")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, GrabMethod>{{"queue", GrabMethod::Queue}, {"sync", GrabMethod::GetImageQueued}}));
    app.add_option("--queued", options.plan.requestsQueued, "queue method: requests waiting at once")
        ->check(CLI::Range(1, 32))
        ->capture_default_str();
    app.add_option("-o,--out", options.outDir, "folder for image_NNNNN.pgm files (none: images are not kept)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with CLI11's success code.
        return app.exit(e) == 0 ? kExitDone : kExitCommandLine;
    }
    if (options.transfer.packed && options.transfer.endpoint == Endpoint::Isochronous) {
        std::fprintf(stderr, "tz3-grab: the isochronous endpoint carries no packed images\n");
        return kExitCommandLine;
    }
    return Run(options);
}
