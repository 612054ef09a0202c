#include "gstreamer/image_time.h"

#include <array>

#include "tools/stream_core/emulation.h"

namespace tz3gst {
namespace {

// USB 2.0 high speed: bulk at its theoretical 53.2 MB/s; the camera's isochronous
// endpoint carries one 1024-byte packet per 125 µs microframe.
constexpr double kBulkBytesPerSecond = 53.2e6;
constexpr double kIsochronousBytesPerSecond = 1024.0 * 8000.0;

}  // namespace

uint64_t ImageTimeNs(const tz3host::UsbLibrary& library, void* handle, uint32_t width, uint32_t height) {
    if (tz3host::CameraIsEmulatedInProcess(library, handle)) return 0;
    std::array<uint32_t, 5> parameters{};
    const bool known = library.Get_Transfer_Parameters(handle, parameters.data(), sizeof parameters) == 0;
    const bool isochronous = known && parameters[3] == 1;
    const bool packed = known && parameters[4] == 1;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    // Packed: 3 bytes for 2 pixels, an odd last pixel in a group of its own.
    const double bytes = packed ? static_cast<double>((pixels + 1) / 2 * 3) : static_cast<double>(pixels * 2);
    const double rate = isochronous ? kIsochronousBytesPerSecond : kBulkBytesPerSecond;
    return static_cast<uint64_t>(bytes / rate * 1e9);
}

}  // namespace tz3gst
