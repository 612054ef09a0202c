#include "tools/tz3_view/core/view_session.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "tools/stream_core/camera_serial.h"
#include "tools/stream_core/emulation.h"
#include "tools/stream_core/pgm_writer.h"
#include "tools/stream_core/png_writer.h"
#include "tools/stream_core/transfer_choice.h"

namespace tz3view {
namespace {

// Device numbers run from 0 without gaps; the library knows at most this many.
constexpr uint32_t kMaxCameras = 32;

double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ViewSession::ViewSession() = default;

ViewSession::~ViewSession() { Close(); }

bool ViewSession::LoadLibrary(const std::filesystem::path& directory) {
    // The library chooses its bus when it is loaded, from the environment of that moment.
    emulated_ = tz3host::CameraIsEmulated();
    loaded_ = library_.Load(directory);
    if (!loaded_) error_ = "cannot load the interface library: " + library_.Error();
    return loaded_;
}

std::vector<CameraChoice> ViewSession::ListCameras() {
    std::vector<CameraChoice> cameras;
    if (!loaded_) return cameras;
    for (uint32_t n = 0; n < kMaxCameras && library_.Check_Device_Availability(n) == 0; ++n) {
        CameraChoice choice{n, std::nullopt};
        if (handle_ != nullptr && n == settings_.camera) {
            choice.serial = serial_;
        } else {
            void* handle = nullptr;
            if (library_.Open_Cam(n, &handle) == 0) {
                choice.serial = tz3host::ReadCameraSerial(library_, handle);
                library_.Close_Cam(&handle);
            }
        }
        cameras.push_back(choice);
    }
    return cameras;
}

bool ViewSession::Open(const ViewSettings& settings) {
    Close();
    error_.clear();
    if (!loaded_) {
        error_ = "the interface library is not loaded";
        return false;
    }
    settings_ = settings;
    if (const uint32_t opened = library_.Open_Cam(settings_.camera, &handle_); opened != 0) {
        handle_ = nullptr;
        error_ = "camera " + std::to_string(settings_.camera) + " does not open: " + ErrorText(opened);
        return false;
    }
    if (const uint32_t set = tz3host::ApplyTransferChoice(library_, handle_, settings_.transfer); set != 0) {
        error_ = "transfer parameters refused: " + ErrorText(set);
        library_.Close_Cam(&handle_);
        handle_ = nullptr;
        return false;
    }
    serial_ = tz3host::ReadCameraSerial(library_, handle_);
    emulated_ = tz3host::CameraIsEmulated() || tz3host::CameraIsEmulatedOnUsb(library_, handle_);
    shown_ = ShownImage{};
    shown_.width = settings_.width;
    shown_.height = settings_.height;
    shown_.pixels.assign(settings_.ImageBytes(), 0);
    shown_.grey.assign(static_cast<std::size_t>(GreyStride(settings_.width)) * settings_.height, 0);
    stream_ = std::make_unique<tz3host::LiveStream>(library_, handle_, settings_.camera, settings_.ImageBytes(),
                                                    settings_.requestsQueued);
    meter_.Reset();
    paused_ = false;
    stream_->Start();
    return true;
}

void ViewSession::Close() {
    stream_.reset();
    if (handle_ != nullptr) library_.Close_Cam(&handle_);
    handle_ = nullptr;
}

void ViewSession::Pause() {
    if (stream_ == nullptr) return;
    stream_->Stop();
    paused_ = true;
}

void ViewSession::Resume() {
    if (stream_ == nullptr) return;
    paused_ = false;
    meter_.Reset();
    stream_->Start();
}

bool ViewSession::CameraGone() const { return stream_ != nullptr && stream_->Counts().cameraGone; }

bool ViewSession::Refresh() {
    if (stream_ == nullptr || !stream_->Images().TakeNewest(shown_.pixels)) return false;
    ++shown_.number;
    MapShown();
    return true;
}

void ViewSession::MapShown() {
    CountCodes(shown_.pixels, shown_.histogram);
    shown_.window = automatic_ ? AutomaticWindow(shown_.histogram) : userWindow_;
    MapToGrey(shown_.pixels, shown_.width, shown_.height, shown_.window, shown_.grey, GreyStride(shown_.width));
}

std::optional<uint16_t> ViewSession::PixelAt(int32_t x, int32_t y) const {
    if (shown_.number == 0 || x < 0 || y < 0 || static_cast<uint32_t>(x) >= shown_.width ||
        static_cast<uint32_t>(y) >= shown_.height) {
        return std::nullopt;
    }
    const std::size_t at = 2 * (static_cast<std::size_t>(y) * shown_.width + static_cast<std::size_t>(x));
    return static_cast<uint16_t>(shown_.pixels[at] | (shown_.pixels[at + 1] << 8));
}

void ViewSession::SetAutomaticContrast() {
    automatic_ = true;
    if (shown_.number != 0) MapShown();
}

void ViewSession::SetWindow(const DisplayWindow& window) {
    automatic_ = false;
    userWindow_ = window;
    if (userWindow_.width < 1) userWindow_.width = 1;
    if (shown_.number != 0) MapShown();
}

std::optional<std::filesystem::path> ViewSession::Snapshot() {
    if (shown_.number == 0) {
        error_ = "no image to save yet";
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path folder = settings_.snapshotFolder;
    std::filesystem::create_directories(folder, ec);
    const std::string stem =
        "tz3-" + (serial_ ? std::to_string(*serial_) : std::string("camera")) + "-" + std::to_string(++snapshots_);
    const std::filesystem::path png = folder / (stem + ".png");
    const std::filesystem::path pgm = folder / (stem + ".pgm");
    if (!tz3host::WritePng16(png, shown_.width, shown_.height, shown_.pixels) ||
        !tz3host::WritePgm16(pgm, shown_.width, shown_.height, shown_.pixels)) {
        error_ = "cannot write the snapshot " + (folder / stem).string() + ".png/.pgm";
        return std::nullopt;
    }
    return png;
}

StreamFigures ViewSession::Figures() {
    StreamFigures figures;
    if (stream_ != nullptr) {
        figures = meter_.Update(stream_->Counts(), stream_->Images().Shown(), MonotonicSeconds());
    }
    figures.paused = paused_;
    figures.emulated = emulated_;
    return figures;
}

std::string ViewSession::Title() const {
    std::string title = "tz3-view";
    if (handle_ != nullptr) {
        title += " - camera " + std::to_string(settings_.camera);
        if (serial_) title += ", serial " + std::to_string(*serial_);
    }
    if (emulated_) title += " (emulated camera)";
    return title;
}

}  // namespace tz3view
