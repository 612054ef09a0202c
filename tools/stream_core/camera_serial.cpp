#include "tools/stream_core/camera_serial.h"

#include <array>
#include <cstdio>

#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace tz3host {
namespace {

// Device numbers run from 0 without gaps; the library knows at most this many.
constexpr uint32_t kMaxCameras = 32;

void Note(std::string& seen, uint32_t number, const std::string& what) {
    if (!seen.empty()) seen += ", ";
    seen += std::to_string(number) + ": " + what;
}

}  // namespace

std::optional<uint32_t> ReadCameraSerial(const UsbLibrary& library, void* handle) {
    std::array<uint8_t, protocol::kMinTelegramSize> telegram{};
    protocol::BuildShortTelegram(telegram, protocol::code::GET_CAMERA_TYPE);
    protocol::CompleteChecksum(telegram);
    std::array<uint8_t, protocol::kCameraTypeAnswerSize> answer{};
    if (library.Control_Command(handle, telegram.data(), telegram.size(), answer.data(), answer.size()) != 0) {
        return std::nullopt;
    }
    const auto type = protocol::ReadCameraTypeAnswer(answer);
    if (!type) return std::nullopt;
    return type->serialNumber;
}

CameraBySerial OpenCameraBySerial(const UsbLibrary& library, uint32_t serial) {
    CameraBySerial found;
    for (uint32_t n = 0; n < kMaxCameras && library.Check_Device_Availability(n) == 0; ++n) {
        void* handle = nullptr;
        if (const uint32_t opened = library.Open_Cam(n, &handle); opened != 0) {
            char word[16];
            std::snprintf(word, sizeof word, "0x%08X", opened);
            Note(found.seen, n, std::string("does not open (") + word + ")");
            continue;
        }
        const std::optional<uint32_t> its = ReadCameraSerial(library, handle);
        if (its == serial) {
            found.handle = handle;
            found.deviceNumber = n;
            return found;
        }
        library.Close_Cam(&handle);
        Note(found.seen, n, its ? std::to_string(*its) : "does not tell");
    }
    return found;
}

}  // namespace tz3host
