#pragma once
// The transfer parameters a host program may choose for a camera: the image endpoint
// (bulk or isochronous alternate setting), packed 12-bit data and the packets per data
// request. What is not chosen stays as the camera was opened.
#include <cstdint>
#include <optional>

#include "tools/stream_core/usb_library.h"

namespace tz3host {

enum class Endpoint : uint32_t { Bulk = 0, Isochronous = 1 };

struct TransferChoice {
    std::optional<Endpoint> endpoint;
    bool packed = false;  // bulk endpoint only
    std::optional<uint32_t> packetsPerRequest;

    bool AnyChosen() const { return endpoint || packed || packetsPerRequest; }
};

// Reads the camera's parameters, changes the chosen ones and sets them: 0, or the error
// word of the read or the set. Nothing is sent when nothing was chosen.
uint32_t ApplyTransferChoice(const UsbLibrary& library, void* handle, const TransferChoice& choice);

}  // namespace tz3host
