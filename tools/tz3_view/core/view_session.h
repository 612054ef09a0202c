#pragma once
// The viewer without its window: the interface library loaded by name, one camera
// opened with its transfer parameters, a live stream through the request queue, and the
// newest image prepared for the screen (grey values, histogram, display window). Both
// window systems' programs drive it from their window's thread: a timer asks for the
// newest image as often as the screen is redrawn, and for the figures once a second.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/stream_core/live_stream.h"
#include "tools/stream_core/usb_library.h"
#include "tools/tz3_view/core/display_mapping.h"
#include "tools/tz3_view/core/stream_figures.h"
#include "tools/tz3_view/core/view_settings.h"

namespace tz3view {

struct CameraChoice {
    uint32_t number = 0;
    std::optional<uint32_t> serial;  // none when the camera did not tell
};

// The image on the screen.
struct ShownImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // the camera's 16-bit little-endian words
    std::vector<uint8_t> grey;    // as shown, rows GreyStride(width) apart
    Histogram histogram{};
    DisplayWindow window;  // the window the grey values were made with
    uint64_t number = 0;   // counts the images shown, from 1; 0 before the first
};

class ViewSession {
public:
    ViewSession();
    ~ViewSession();  // closes
    ViewSession(const ViewSession&) = delete;
    ViewSession& operator=(const ViewSession&) = delete;

    // Loads the library (beside the program, else as the system finds it). False with
    // Error() set when it or an export is missing.
    bool LoadLibrary(const std::filesystem::path& directory = {});
    // The cameras on the bus with their serial numbers (the open one from when it opened).
    std::vector<CameraChoice> ListCameras();
    // Opens the camera, sets its transfer parameters and starts the stream. False with
    // Error() set; a camera opened before is closed first.
    bool Open(const ViewSettings& settings);
    // Ends the stream (waiting requests cancelled) and closes the camera.
    void Close();

    void Pause();
    void Resume();
    bool Paused() const { return paused_; }
    bool IsOpen() const { return handle_ != nullptr; }
    bool CameraGone() const;
    bool Emulated() const { return emulated_; }
    const std::string& Error() const { return error_; }
    const ViewSettings& Settings() const { return settings_; }
    std::optional<uint32_t> Serial() const { return serial_; }

    // Takes the newest finished image, if one came since the last call, and maps it for
    // the screen. True when the shown image changed.
    bool Refresh();
    const ShownImage& Shown() const { return shown_; }
    // The 16-bit value of the shown pixel, none outside the image or before the first.
    std::optional<uint16_t> PixelAt(int32_t x, int32_t y) const;

    // Automatic contrast (the default) or a window the user set; the shown image is
    // mapped again at once.
    void SetAutomaticContrast();
    void SetWindow(const DisplayWindow& window);
    bool AutomaticContrast() const { return automatic_; }

    // Saves the shown image as <folder>/tz3-<serial>-<n>.png and .pgm (16 bits). Returns
    // the PNG's path, or nothing with Error() set.
    std::optional<std::filesystem::path> Snapshot();

    // The figures since the previous call; meant to be called about once a second.
    StreamFigures Figures();
    // The program's title: names the camera and says when it is emulated.
    std::string Title() const;

    // For the benchmarks and tests: the stream itself (null while closed).
    tz3host::LiveStream* Stream() { return stream_.get(); }

private:
    void MapShown();

    tz3host::UsbLibrary library_;
    bool loaded_ = false;
    bool emulated_ = false;
    void* handle_ = nullptr;
    ViewSettings settings_;
    std::optional<uint32_t> serial_;
    std::unique_ptr<tz3host::LiveStream> stream_;
    bool paused_ = false;
    bool automatic_ = true;
    DisplayWindow userWindow_;
    ShownImage shown_;
    uint64_t snapshots_ = 0;
    FigureMeter meter_;
    std::string error_;
};

}  // namespace tz3view
