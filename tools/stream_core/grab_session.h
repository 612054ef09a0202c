#pragma once
// Grabbing images from an open camera: either through the queue (Set_Image_Buffer with
// one event per buffer, several requests kept waiting so the image thread never idles)
// or one Get_Image_Queued call per image. Each image that arrives is handed on; a stop
// asked for ends the grab between two images, never inside the hand-over of one.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tools/stream_core/usb_library.h"

namespace tz3host {

enum class GrabMethod { Queue, GetImageQueued };

struct GrabPlan {
    uint32_t images = 10;
    uint32_t imageBytes = 640 * 480 * 2;
    uint32_t requestsQueued = 4;  // queue method: requests waiting at once (1 to 32)
    uint32_t waitMs = 5000;       // queue method: longest wait for one image
    GrabMethod method = GrabMethod::Queue;
    // Asked after each image is handed on; true ends the grab there (requests still
    // queued are cancelled). None: the grab runs to its number of images.
    std::function<bool()> stopRequested;
};

struct GrabResult {
    uint32_t imagesOk = 0;
    uint32_t failures = 0;
    uint32_t firstError = 0;  // error word of the first failure
    double seconds = 0;
    uint64_t bytes = 0;  // of the images that arrived
    bool stopped = false;  // ended early because a stop was asked for

    double ImagesPerSecond() const { return seconds > 0 ? imagesOk / seconds : 0; }
    double MegabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0; }
};

// Called with the index of the image and its bytes, on the caller's thread.
using ImageSink = std::function<void(uint32_t index, std::span<const uint8_t> image)>;

GrabResult Grab(const UsbLibrary& library, void* handle, const GrabPlan& plan, const ImageSink& sink);

}  // namespace tz3host
