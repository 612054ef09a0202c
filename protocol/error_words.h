#pragma once
// The 32-bit error words that cross the system: 0 is success. Layout: code in bits
// 0-11, layer in 12-15, device in 16-23, common flag 29, warning flag 30, error flag 31.
#include <cstdint>

namespace protocol {

inline constexpr uint32_t kErrorFlag = 0x80000000u;
inline constexpr uint32_t kWarningFlag = 0x40000000u;
inline constexpr uint32_t kCommonFlag = 0x20000000u;
inline constexpr uint32_t kDeviceMask = 0x00FF0000u;
inline constexpr uint32_t kLayerMask = 0x0000F000u;
inline constexpr uint32_t kCodeMask = 0x00000FFFu;

inline constexpr uint32_t kLayerFirmware = 0x1000;
inline constexpr uint32_t kLayerDriver = 0x2000;
inline constexpr uint32_t kLayerSdk = 0x3000;
inline constexpr uint32_t kLayerApplication = 0x4000;

// The interface library's own words.
namespace usb {
inline constexpr uint32_t kDeviceNotFound = 0x80312006u;     // not found, not open, not available
inline constexpr uint32_t kWrongParameter = 0xA0312001u;
inline constexpr uint32_t kOpenOrMutex = 0xA0312002u;        // open, reopen or mutex problem
inline constexpr uint32_t kLogFileOpen = 0xA0312004u;
inline constexpr uint32_t kTimeout = 0xA0312005u;
inline constexpr uint32_t kChecksumOrSize = 0x80312008u;
inline constexpr uint32_t kWrongResponseCode = 0x8031200Cu;
inline constexpr uint32_t kCancelled = 0x80312010u;
inline constexpr uint32_t kResponseBufferTooSmall = 0x80312012u;  // a sound answer longer than the caller's buffer
inline constexpr uint32_t kImageLost = 0x80312018u;         // the camera's end-of-image message never came
inline constexpr uint32_t kImageQueueTimeout = 0xA0310005u;
inline constexpr uint32_t kUnknownStatusRequest = 0xA0310001u;
inline constexpr uint32_t kInterfaceSelectorWrong = 0x8031101Eu;

// A command that failed with one of these did not take its answer, yet the camera may
// have carried it out and may still send the answer (and, for an image request, the image).
inline constexpr bool AnswerMayStillCome(uint32_t word) {
    return word == kTimeout || word == kChecksumOrSize || word == kWrongResponseCode;
}
// Begins the error message the library gives a host for each open while it cannot run
// (its shared usage block could not be had when it was loaded): the word is then
// kDeviceNotFound, but no camera was looked for, and the message says why.
inline constexpr const char* kLibraryCannotRun = "the interface library cannot run";

}  // namespace usb

// The programmer's own words.
// A block operation asked for no data or more than 256 bytes: "Function call with
// wrong parameter." Nothing is sent, since the frame holds 256.
inline constexpr uint32_t kProgrammerWrongParameter = 0xA0114001u;
// An answer whose size field leaves no room for what the programmer takes from it (the
// serial number of GET_CAMERA_TYPE, the bytes READFLASH asked for): "A buffer is to small."
inline constexpr uint32_t kProgrammerAnswerTooShort = 0xA0114006u;
// Camera not open or not connected.
inline constexpr uint32_t kProgrammerNotInitialized = 0xA0114007u;

// Firmware-layer words that the camera answers with (device 0x00: the camera itself).
namespace firmware {
inline constexpr uint32_t Word(uint32_t code) { return kErrorFlag | kLayerFirmware | code; }
inline constexpr uint32_t kWrongChecksum = Word(0x002);
inline constexpr uint32_t kWrongSize = Word(0x004);
inline constexpr uint32_t kUnknownCommand = Word(0x006);
inline constexpr uint32_t kCodeAreaChecksum = Word(0x00D);   // 0x8000100D
inline constexpr uint32_t kAddressOutOfRange = Word(0x00E);
inline constexpr uint32_t kNotSupported = Word(0x020);       // FIRMWARE_NOT_SUPPORTED: 0x80001020
inline constexpr uint32_t kUnknownUpdateDevice = Word(0x04F);
inline constexpr uint32_t kAlreadyOpen = Word(0x051);
inline constexpr uint32_t kNoDeviceOpened = Word(0x052);
inline constexpr uint32_t kEraseFailed = Word(0x055);
inline constexpr uint32_t kNotBlank = Word(0x056);
inline constexpr uint32_t kDeviceAddressOutOfRange = Word(0x057);
inline constexpr uint32_t kProgramFailed = Word(0x058);
inline constexpr uint32_t kReadFailed = Word(0x05A);
inline constexpr uint32_t kInvalidParameters = Word(0x084);
}  // namespace firmware

}  // namespace protocol
