#pragma once
// The camera's telegram: a little-endian record of a 16-bit code, a 16-bit size (the
// whole telegram including its checksum byte), the parameters, and a closing checksum
// byte, the low 8 bits of the sum of every byte before it. The programmer, the
// interface library and the emulated camera all speak exactly this.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace protocol {

inline constexpr std::size_t kMinTelegramSize = 5;          // code, size, checksum
inline constexpr std::size_t kMaxBlockData = 256;
inline constexpr std::size_t kBlockFrameSize = 13 + kMaxBlockData;  // 269
inline constexpr std::size_t kTransferBufferSize = 512;    // the library's per-command buffer

// A response answers command Q with code Q | 0x0080; a code whose low byte has both
// 0xC0 bits set is an error response carrying the camera's error word at offset 4.
inline constexpr uint16_t RESPONSE_OK_CODE = 0x0080;
inline constexpr uint16_t RESPONSE_ERROR_CODE = 0x00C0;

inline constexpr bool IsErrorResponse(uint16_t code) {
    return (code & RESPONSE_ERROR_CODE) == RESPONSE_ERROR_CODE;
}
inline constexpr uint16_t ResponseCodeFor(uint16_t command) {
    return static_cast<uint16_t>(command | RESPONSE_OK_CODE);
}
inline constexpr uint16_t ErrorResponseCodeFor(uint16_t command) {
    return static_cast<uint16_t>(command | RESPONSE_ERROR_CODE);
}
// The update's range and block commands (low byte 0x03) are answered with their first
// and last address echoed at offsets 4 and 8, which tells one block's answer from another's.
inline constexpr bool AnswerEchoesAddresses(uint16_t command) { return (command & 0x00FF) == 0x0003; }

// Telegram codes. Those of the firmware update and hardware versions first, then the
// library's own (camera link, USB interface, images).
namespace code {
inline constexpr uint16_t CLOSEDEVICE = 0x0003;
inline constexpr uint16_t OPENZOLTA = 0x0303;
inline constexpr uint16_t OPENGREXO = 0x0C03;
inline constexpr uint16_t ERASEFLASH = 0x1003;
inline constexpr uint16_t PROGFLASH = 0x1103;
inline constexpr uint16_t READFLASH = 0x1403;
inline constexpr uint16_t CLEARFIXED = 0x1803;
inline constexpr uint16_t PROGFIXED = 0x1903;
inline constexpr uint16_t OPENUSBCONF = 0x5403;
inline constexpr uint16_t REBOOT = 0x1704;
inline constexpr uint16_t GET_CAMERA_TYPE = 0x0110;

inline constexpr uint16_t SET_USB_INTERFACE_PARAMS = 0x1016;
inline constexpr uint16_t GET_USB_INTERFACE_PARAMS = 0x1116;
inline constexpr uint16_t GET_CL_BAUDRATE = 0x3216;
inline constexpr uint16_t GET_CL_CONFIGURATION = 0x3416;
inline constexpr uint16_t SET_CL_CONFIGURATION = 0x3516;

inline constexpr uint16_t READ_IMAGES_FROM_SEGMENT = 0x0515;
inline constexpr uint16_t REQUEST_IMAGE = 0x0615;
inline constexpr uint16_t CANCEL_IMAGE_TRANSFER = 0x0715;
inline constexpr uint16_t IMAGE_TRANSFER_DONE_MSG = 0x0717;
}  // namespace code

inline constexpr std::size_t kImageTransferDoneSize = 5;

inline uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Low 8 bits of the sum of `bytes`.
inline uint8_t Checksum(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    return sum;
}

inline uint16_t TelegramCode(std::span<const uint8_t> t) { return t.size() >= 2 ? ReadU16(t.data()) : 0; }
inline uint16_t TelegramSize(std::span<const uint8_t> t) { return t.size() >= 4 ? ReadU16(t.data() + 2) : 0; }

// The error response: the command's code with the error bits, size 9, the camera's
// error word, checksum.
inline constexpr std::size_t kErrorResponseSize = 9;
inline constexpr std::size_t kErrorWordOffset = 4;

// Writes offsets 0 .. 7 (the checksum is the sender's) and returns 9; 0 when `out` is too small.
inline std::size_t BuildErrorResponse(std::span<uint8_t> out, uint16_t command, uint32_t errorWord) {
    if (out.size() < kErrorResponseSize) return 0;
    WriteU16(out.data(), static_cast<uint16_t>(command | RESPONSE_ERROR_CODE));
    WriteU16(out.data() + 2, static_cast<uint16_t>(kErrorResponseSize));
    WriteU32(out.data() + kErrorWordOffset, errorWord);
    return kErrorResponseSize;
}

// The error word of an error response; nothing when `t` is no error response or ends
// before the word.
inline std::optional<uint32_t> ReadErrorWord(std::span<const uint8_t> t) {
    if (t.size() < kErrorWordOffset + 4 || !IsErrorResponse(TelegramCode(t))) return std::nullopt;
    return ReadU32(t.data() + kErrorWordOffset);
}

// Stores the checksum at size - 1; false (nothing written) when the size field is
// below the minimum or does not fit the buffer.
inline bool CompleteChecksum(std::span<uint8_t> t) {
    const std::size_t size = TelegramSize(t);
    if (size < kMinTelegramSize || size > t.size()) return false;
    t[size - 1] = Checksum(t.first(size - 1));
    return true;
}

// True when the size field fits the buffer and the stored checksum matches.
inline bool ChecksumValid(std::span<const uint8_t> t) {
    const std::size_t size = TelegramSize(t);
    if (size < kMinTelegramSize || size > t.size()) return false;
    return t[size - 1] == Checksum(t.first(size - 1));
}

}  // namespace protocol
