#pragma once
// The shapes of the firmware update's telegrams and of the camera-type answer. Each
// builder writes offsets 0 .. size-2 of a telegram into `out` and returns its size; the
// checksum byte is left to the sender (the library completes it before sending, the
// emulated camera as it answers). 0 (nothing written) when `out` is too small or a
// block has no data or more than a frame holds. Readers give nothing when the bytes
// end before the fields they read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/telegram.h"

namespace protocol {

// Short: code, size 5, checksum (REBOOT, GET_CAMERA_TYPE and their answers).
inline constexpr std::size_t kShortTelegramSize = kMinTelegramSize;
// Range: code, size 13, first address, last address (inclusive), checksum.
inline constexpr std::size_t kRangeTelegramSize = 13;
// Block: a range whose n data bytes lie between the last address and the checksum.
inline constexpr std::size_t kBlockHeaderSize = 12;  // data starts here
inline constexpr std::size_t kFirstAddressOffset = 4;
inline constexpr std::size_t kLastAddressOffset = 8;

inline void WriteTelegramHeader(std::span<uint8_t> out, uint16_t code, std::size_t size) {
    WriteU16(out.data(), code);
    WriteU16(out.data() + 2, static_cast<uint16_t>(size));
}

inline std::size_t BuildShortTelegram(std::span<uint8_t> out, uint16_t code) {
    if (out.size() < kShortTelegramSize) return 0;
    WriteTelegramHeader(out, code, kShortTelegramSize);
    return kShortTelegramSize;
}

inline std::size_t BuildRangeTelegram(std::span<uint8_t> out, uint16_t code, uint32_t firstAddress,
                                      uint32_t lastAddress) {
    if (out.size() < kRangeTelegramSize) return 0;
    WriteTelegramHeader(out, code, kRangeTelegramSize);
    WriteU32(out.data() + kFirstAddressOffset, firstAddress);
    WriteU32(out.data() + kLastAddressOffset, lastAddress);
    return kRangeTelegramSize;
}

// The last address is the first plus the data's length less one.
inline std::size_t BuildBlockTelegram(std::span<uint8_t> out, uint16_t code, uint32_t firstAddress,
                                      std::span<const uint8_t> data) {
    const std::size_t size = kBlockHeaderSize + data.size() + 1;
    if (data.empty() || data.size() > kMaxBlockData || out.size() < size) return 0;
    WriteTelegramHeader(out, code, size);
    WriteU32(out.data() + kFirstAddressOffset, firstAddress);
    WriteU32(out.data() + kLastAddressOffset, firstAddress + static_cast<uint32_t>(data.size() - 1));
    std::copy(data.begin(), data.end(), out.begin() + kBlockHeaderSize);
    return size;
}

struct TelegramAddresses {
    uint32_t first = 0;
    uint32_t last = 0;
};

// The two addresses of a range or block telegram.
inline std::optional<TelegramAddresses> ReadTelegramAddresses(std::span<const uint8_t> t) {
    if (t.size() < kBlockHeaderSize) return std::nullopt;
    return TelegramAddresses{ReadU32(t.data() + kFirstAddressOffset), ReadU32(t.data() + kLastAddressOffset)};
}

// The data bytes of a block telegram of `t.size()` bytes (checksum included): what lies
// between the addresses and the checksum; empty for a range telegram or less.
inline std::span<const uint8_t> BlockData(std::span<const uint8_t> t) {
    if (t.size() <= kRangeTelegramSize) return {};
    return t.subspan(kBlockHeaderSize, t.size() - kRangeTelegramSize);
}

// GET_CAMERA_TYPE's answer: the camera type, the running code image's version (0 when
// the camera runs its boot loader) and the serial number.
inline constexpr std::size_t kCameraTypeAnswerSize = 13;
inline constexpr std::size_t kCameraTypeOffset = 4;
inline constexpr std::size_t kRunningVersionOffset = 6;
inline constexpr std::size_t kSerialNumberOffset = 8;

struct CameraTypeAnswer {
    uint16_t type = 0;
    uint16_t runningVersion = 0;
    uint32_t serialNumber = 0;
};

inline std::size_t BuildCameraTypeAnswer(std::span<uint8_t> out, const CameraTypeAnswer& answer) {
    if (out.size() < kCameraTypeAnswerSize) return 0;
    WriteTelegramHeader(out, ResponseCodeFor(code::GET_CAMERA_TYPE), kCameraTypeAnswerSize);
    WriteU16(out.data() + kCameraTypeOffset, answer.type);
    WriteU16(out.data() + kRunningVersionOffset, answer.runningVersion);
    WriteU32(out.data() + kSerialNumberOffset, answer.serialNumber);
    return kCameraTypeAnswerSize;
}

// Reads the fields wherever the bytes hold them; whether the answer's size field
// covers them is the caller's judgement.
inline std::optional<CameraTypeAnswer> ReadCameraTypeAnswer(std::span<const uint8_t> answer) {
    if (answer.size() < kSerialNumberOffset + 4) return std::nullopt;
    return CameraTypeAnswer{ReadU16(answer.data() + kCameraTypeOffset), ReadU16(answer.data() + kRunningVersionOffset),
                            ReadU32(answer.data() + kSerialNumberOffset)};
}

}  // namespace protocol
