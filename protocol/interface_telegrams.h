#pragma once
// The shapes of the library's own telegrams: the camera link, the USB interface
// parameter and the image commands. Builders and readers keep the conventions of
// update_telegrams.h: a builder writes everything but the checksum and returns the
// size (0 when `out` is too small); a reader gives nothing when the bytes end before
// its fields. A command and its answer share one layout unless said otherwise.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace protocol {

// GET_CL_CONFIGURATION (short) is answered, and SET_CL_CONFIGURATION sent and
// answered, as: code, size 12, clock frequency (32 bits), the L, D and T bytes, checksum.
inline constexpr std::size_t kClConfigurationSize = 12;

struct ClConfiguration {
    uint32_t F = 0;  // clock frequency in Hz
    uint8_t L = 0;
    uint8_t D = 0;
    uint8_t T = 0;
};

inline std::size_t BuildClConfiguration(std::span<uint8_t> out, uint16_t code, const ClConfiguration& c) {
    if (out.size() < kClConfigurationSize) return 0;
    WriteTelegramHeader(out, code, kClConfigurationSize);
    WriteU32(out.data() + 4, c.F);
    out[8] = c.L;
    out[9] = c.D;
    out[10] = c.T;
    return kClConfigurationSize;
}

inline std::optional<ClConfiguration> ReadClConfiguration(std::span<const uint8_t> t) {
    if (t.size() < kClConfigurationSize - 1) return std::nullopt;
    return ClConfiguration{ReadU32(t.data() + 4), t[8], t[9], t[10]};
}

// GET_CL_BAUDRATE (short) is answered as: code, size 9, the baud rate, checksum.
inline constexpr std::size_t kClBaudrateAnswerSize = 9;

inline std::size_t BuildClBaudrateAnswer(std::span<uint8_t> out, uint32_t baudRate) {
    if (out.size() < kClBaudrateAnswerSize) return 0;
    WriteTelegramHeader(out, ResponseCodeFor(code::GET_CL_BAUDRATE), kClBaudrateAnswerSize);
    WriteU32(out.data() + 4, baudRate);
    return kClBaudrateAnswerSize;
}

inline std::optional<uint32_t> ReadClBaudrate(std::span<const uint8_t> t) {
    if (t.size() < 8) return std::nullopt;
    return ReadU32(t.data() + 4);
}

// The USB interface telegrams name a parameter set at offset 4; the camera keeps one,
// the USB interface parameter (1: 12-bit packed image data), in set 3. The query is
// code, size 7, the selector, checksum; the setting and both answers add the value
// at offset 6 and have size 13.
inline constexpr uint16_t kUsbInterfaceSelector = 3;
inline constexpr std::size_t kUsbInterfaceQuerySize = 7;
inline constexpr std::size_t kUsbInterfaceParamsSize = 13;

struct UsbInterfaceParams {
    uint16_t selector = 0;
    uint16_t value = 0;
};

inline std::size_t BuildUsbInterfaceQuery(std::span<uint8_t> out) {
    if (out.size() < kUsbInterfaceQuerySize) return 0;
    WriteTelegramHeader(out, code::GET_USB_INTERFACE_PARAMS, kUsbInterfaceQuerySize);
    WriteU16(out.data() + 4, kUsbInterfaceSelector);
    return kUsbInterfaceQuerySize;
}

// The setting (code SET_USB_INTERFACE_PARAMS) or an answer (a response code).
inline std::size_t BuildUsbInterfaceParams(std::span<uint8_t> out, uint16_t code, const UsbInterfaceParams& p) {
    if (out.size() < kUsbInterfaceParamsSize) return 0;
    WriteTelegramHeader(out, code, kUsbInterfaceParamsSize);
    WriteU16(out.data() + 4, p.selector);
    WriteU16(out.data() + 6, p.value);
    return kUsbInterfaceParamsSize;
}

// The selector of a query, a setting or an answer.
inline std::optional<uint16_t> ReadUsbInterfaceSelector(std::span<const uint8_t> t) {
    if (t.size() < 6) return std::nullopt;
    return ReadU16(t.data() + 4);
}

// Selector and value of a setting or an answer.
inline std::optional<UsbInterfaceParams> ReadUsbInterfaceParams(std::span<const uint8_t> t) {
    if (t.size() < 8) return std::nullopt;
    return UsbInterfaceParams{ReadU16(t.data() + 4), ReadU16(t.data() + 6)};
}

// REQUEST_IMAGE and its answer are short telegrams. READ_IMAGES_FROM_SEGMENT and its
// answer: code, size 15, the memory segment (16 bits), the first and the last image
// number, checksum.
inline constexpr std::size_t kReadImagesFromSegmentSize = 15;

struct SegmentImages {
    uint16_t segment = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

inline std::size_t BuildReadImagesFromSegment(std::span<uint8_t> out, uint16_t code, const SegmentImages& images) {
    if (out.size() < kReadImagesFromSegmentSize) return 0;
    WriteTelegramHeader(out, code, kReadImagesFromSegmentSize);
    WriteU16(out.data() + 4, images.segment);
    WriteU32(out.data() + 6, images.first);
    WriteU32(out.data() + 10, images.last);
    return kReadImagesFromSegmentSize;
}

inline std::optional<SegmentImages> ReadSegmentImages(std::span<const uint8_t> t) {
    if (t.size() < kReadImagesFromSegmentSize - 1) return std::nullopt;
    return SegmentImages{ReadU16(t.data() + 4), ReadU32(t.data() + 6), ReadU32(t.data() + 10)};
}

// CANCEL_IMAGE_TRANSFER and its answer: code, size 7, a 16-bit word (the library sends
// 0; the camera echoes it), checksum.
inline constexpr std::size_t kCancelImageTransferSize = 7;

inline std::size_t BuildCancelImageTransfer(std::span<uint8_t> out, uint16_t code, uint16_t word = 0) {
    if (out.size() < kCancelImageTransferSize) return 0;
    WriteTelegramHeader(out, code, kCancelImageTransferSize);
    WriteU16(out.data() + 4, word);
    return kCancelImageTransferSize;
}

inline std::optional<uint16_t> ReadCancelWord(std::span<const uint8_t> t) {
    if (t.size() < 6) return std::nullopt;
    return ReadU16(t.data() + 4);
}

// The camera's message at the end of an image: a short telegram, unasked.
inline std::size_t BuildImageTransferDone(std::span<uint8_t> out) {
    return BuildShortTelegram(out, code::IMAGE_TRANSFER_DONE_MSG);
}

}  // namespace protocol
