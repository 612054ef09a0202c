// tz3-grab: the example host program of the camera's USB interface library. It loads
// the library by name, opens a camera, optionally sets the transfer parameters, grabs
// images through the request queue (or Get_Image_Queued), writes them as 16-bit PGM
// files and prints what it achieved.
#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tools/tz3_grab/grab_session.h"
#include "tools/tz3_grab/pgm_writer.h"
#include "tools/tz3_grab/usb_library.h"

namespace {

using tz3grab::GrabMethod;

enum class AltSetting : uint32_t { Bulk = 0, Isochronous = 1 };

struct Options {
    uint32_t camera = 0;
    uint32_t width = 640;
    uint32_t height = 480;
    std::optional<AltSetting> mode;
    bool packed = false;
    std::optional<uint32_t> packetsPerRequest;
    std::string outDir;
    tz3grab::GrabPlan plan;
};

// Indexes of the transfer parameter array.
constexpr int kPacketsPerRequest = 0;
constexpr int kAltSetting = 3;
constexpr int kInterfaceParam = 4;
constexpr int32_t kAllParametersBytes = 5 * sizeof(uint32_t);

uint32_t ApplyTransferParameters(const tz3grab::UsbLibrary& library, void* handle, const Options& options) {
    if (!options.mode && !options.packed && !options.packetsPerRequest) return 0;
    std::array<uint32_t, 5> parameters{};
    if (const uint32_t result = library.Get_Transfer_Parameters(handle, parameters.data(), kAllParametersBytes)) {
        return result;
    }
    if (options.packetsPerRequest) parameters[kPacketsPerRequest] = *options.packetsPerRequest;
    if (options.mode) parameters[kAltSetting] = static_cast<uint32_t>(*options.mode);
    parameters[kInterfaceParam] = options.packed ? 1 : 0;
    return library.Set_Transfer_Parameters(handle, parameters.data(), kAllParametersBytes);
}

int Run(const Options& options) {
    tz3grab::UsbLibrary library;
    if (!library.Load()) {
        std::fprintf(stderr, "tz3-grab: cannot load the interface library: %s\n", library.Error().c_str());
        return 2;
    }
    void* handle = nullptr;
    if (const uint32_t opened = library.Open_Cam(options.camera, &handle); opened != 0) {
        std::fprintf(stderr, "tz3-grab: camera %u does not open: 0x%08X\n", options.camera, opened);
        return 2;
    }
    int exitCode = 0;
    if (const uint32_t set = ApplyTransferParameters(library, handle, options); set != 0) {
        std::fprintf(stderr, "tz3-grab: transfer parameters refused: 0x%08X\n", set);
        exitCode = 2;
    } else {
        tz3grab::GrabPlan plan = options.plan;
        plan.imageBytes = options.width * options.height * 2;
        tz3grab::ImageSink sink;
        if (!options.outDir.empty()) {
            std::filesystem::create_directories(options.outDir);
            sink = [&](uint32_t index, std::span<const uint8_t> image) {
                char name[32];
                std::snprintf(name, sizeof name, "image_%05u.pgm", index);
                if (!tz3grab::WritePgm16(std::filesystem::path(options.outDir) / name, options.width, options.height,
                                         image)) {
                    std::fprintf(stderr, "tz3-grab: cannot write %s\n", name);
                }
            };
        }
        const tz3grab::GrabResult result = tz3grab::Grab(library, handle, plan, sink);
        std::printf("%u images of %u bytes in %.3f s: %.1f images/s, %.1f MB/s, %u failures", result.imagesOk,
                    plan.imageBytes, result.seconds, result.ImagesPerSecond(), result.MegabytesPerSecond(),
                    result.failures);
        if (result.failures != 0) std::printf(" (first: 0x%08X)", result.firstError);
        std::printf("\n");
        exitCode = result.failures == 0 ? 0 : 1;
    }
    library.Close_Cam(&handle);
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Grabs images from a camera through the TZ3 USB interface library."};
    app.add_option("-c,--camera", options.camera, "device number of the camera")->capture_default_str();
    app.add_option("-n,--images", options.plan.images, "images to grab")->capture_default_str();
    app.add_option("--width", options.width, "image width in pixels")->capture_default_str();
    app.add_option("--height", options.height, "image height in pixels")->capture_default_str();
    app.add_option("--mode", options.mode, "image endpoint: bulk or iso (default: as opened)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, AltSetting>{{"bulk", AltSetting::Bulk}, {"iso", AltSetting::Isochronous}}));
    app.add_flag("--packed", options.packed, "12-bit packed image data (bulk endpoint only)");
    app.add_option("--packets", options.packetsPerRequest, "packets per data request")->check(CLI::PositiveNumber);
    app.add_option("--method", options.plan.method, "queue: Set_Image_Buffer and events; sync: Get_Image_Queued")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, GrabMethod>{{"queue", GrabMethod::Queue}, {"sync", GrabMethod::GetImageQueued}}));
    app.add_option("--queued", options.plan.requestsQueued, "queue method: requests waiting at once")
        ->check(CLI::Range(1, 32))
        ->capture_default_str();
    app.add_option("-o,--out", options.outDir, "folder for image_NNNNN.pgm files (none: images are not kept)");
    CLI11_PARSE(app, argc, argv);
    if (options.packed && options.mode == AltSetting::Isochronous) {
        std::fprintf(stderr, "tz3-grab: the isochronous endpoint carries no packed images\n");
        return 2;
    }
    return Run(options);
}
