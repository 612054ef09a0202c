#pragma once
// What the source does before its first image: the camera chosen by serial number (when
// one is given) or by device number, opened, and its transfer parameters set. A failure
// says what went wrong in words for the element's error message.
#include <cstdint>
#include <optional>
#include <string>

#include "tools/stream_core/transfer_choice.h"
#include "tools/stream_core/usb_library.h"

namespace tz3gst {

struct CameraWish {
    uint32_t deviceNumber = 0;
    std::optional<uint32_t> serial;  // preferred over the device number
    tz3host::TransferChoice transfer;
};

struct OpenedCamera {
    void* handle = nullptr;
    uint32_t deviceNumber = 0;
};

struct OpenFailure {
    enum class Kind { NoLibrary, NoCamera, Refused, Settings, NoResources } kind = Kind::NoCamera;
    std::string message;  // for people: what and why, with the error word's text
    uint32_t word = 0;    // the library's error word, 0 when there is none
};

// The opened camera, or why there is none (nothing is left open then).
bool OpenCamera(const tz3host::UsbLibrary& library, const CameraWish& wish, OpenedCamera* opened,
                OpenFailure* failure);

}  // namespace tz3gst
