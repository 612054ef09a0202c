#pragma once
// The device interface class under which the camera's WinUSB binding registers it
// (the INF's DeviceInterfaceGUIDs); the backend asks SetupAPI for the devices of this
// class only. The text form is what the INF carries: the packaging reads it from here,
// and the GUID the backend uses is made from it while compiling, so the two cannot part.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace usbdev {

inline constexpr char kCameraInterfaceGuidText[] = "{8959D6DD-E262-4EB5-8224-0E0FA6299B46}";

namespace guid_text {

// The value of `count` hex digits from `at`; a character that is no hex digit stops the
// build (a constant expression cannot throw).
constexpr uint32_t Hex(const char* text, std::size_t at, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        const uint32_t digit = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                               : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                               : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                                                      : throw "not a hex digit";
        value = value * 16 + digit;
    }
    return value;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the registry's form of a GUID.
constexpr GUID Parse(const char (&text)[39]) {
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || text[37] != '}') {
        throw "not a GUID in braces";
    }
    GUID guid{Hex(text, 1, 8),
              static_cast<unsigned short>(Hex(text, 10, 4)),
              static_cast<unsigned short>(Hex(text, 15, 4)),
              {}};
    constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(Hex(text, kByteAt[i], 2));
    return guid;
}

}  // namespace guid_text

inline constexpr GUID kCameraInterfaceGuid = guid_text::Parse(kCameraInterfaceGuidText);

}  // namespace usbdev
