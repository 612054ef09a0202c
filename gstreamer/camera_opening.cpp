#include "gstreamer/camera_opening.h"

#include "tools/stream_core/camera_serial.h"
#include "tools/stream_core/error_text.h"
#include "tools/stream_core/live_stream.h"

namespace tz3gst {
namespace {

bool Fail(OpenFailure* failure, OpenFailure::Kind kind, std::string message, uint32_t word) {
    failure->kind = kind;
    failure->word = word;
    failure->message = std::move(message);
    if (word != 0) failure->message += ": " + tz3host::ErrorText(word);
    return false;
}

bool OpenByNumber(const tz3host::UsbLibrary& library, uint32_t number, OpenedCamera* opened, OpenFailure* failure) {
    const std::string camera = "camera " + std::to_string(number);
    if (const uint32_t absent = library.Check_Device_Availability(number); absent != 0) {
        return Fail(failure, OpenFailure::Kind::NoCamera, camera + " is not on the bus", absent);
    }
    if (const uint32_t word = library.Open_Cam(number, &opened->handle); word != 0) {
        opened->handle = nullptr;
        const bool gone = word == tz3host::kDeviceNotAvailable;
        return Fail(failure, gone ? OpenFailure::Kind::NoCamera : OpenFailure::Kind::Refused,
                    camera + " does not open", word);
    }
    opened->deviceNumber = number;
    return true;
}

bool OpenBySerial(const tz3host::UsbLibrary& library, uint32_t serial, OpenedCamera* opened, OpenFailure* failure) {
    const tz3host::CameraBySerial found = tz3host::OpenCameraBySerial(library, serial);
    if (found.handle == nullptr) {
        return Fail(failure, OpenFailure::Kind::NoCamera,
                    "no camera with serial number " + std::to_string(serial) + " on the bus (cameras seen: " +
                        (found.seen.empty() ? std::string("none") : found.seen) + ")",
                    0);
    }
    opened->handle = found.handle;
    opened->deviceNumber = found.deviceNumber;
    return true;
}

}  // namespace

bool OpenCamera(const tz3host::UsbLibrary& library, const CameraWish& wish, OpenedCamera* opened,
                OpenFailure* failure) {
    *opened = OpenedCamera{};
    const bool open = wish.serial ? OpenBySerial(library, *wish.serial, opened, failure)
                                  : OpenByNumber(library, wish.deviceNumber, opened, failure);
    if (!open) return false;
    if (const uint32_t refused = tz3host::ApplyTransferChoice(library, opened->handle, wish.transfer); refused != 0) {
        library.Close_Cam(&opened->handle);
        *opened = OpenedCamera{};
        return Fail(failure, OpenFailure::Kind::Settings, "the camera refused the transfer parameters", refused);
    }
    return true;
}

}  // namespace tz3gst
