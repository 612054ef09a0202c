#pragma once
// The command telegrams the programmer sends: which layout each has, how much room it
// reserves for the response and how long the library may wait for it. The layouts and
// their builders are the protocol's (protocol/update_telegrams.h); the builders fill
// every byte but the checksum, which the library completes before sending.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"

namespace vrdmon {

enum class TelegramLayout {
    kShort,  // code, size 5, checksum
    kRange,  // code, size 13, first address, last address (inclusive), checksum
    kBlock,  // code, size n + 13, first address, last address, n data bytes, checksum
};

using protocol::kBlockHeaderSize;
using protocol::kRangeTelegramSize;
using protocol::kShortTelegramSize;
inline constexpr std::size_t kBlockFrameSize = protocol::kBlockFrameSize;  // 269

struct ProgrammerTelegram {
    std::string_view name;
    uint16_t code;
    TelegramLayout layout;
    uint32_t commandLength;  // what the library is handed: block frames always go as 269
    uint32_t responseRoom;   // bytes reserved for the response
    uint32_t timeLimitMs;    // command time limit set in the library before sending
};

inline constexpr std::array<ProgrammerTelegram, 11> kProgrammerTelegrams = {{
    {"OPENZOLTA", protocol::code::OPENZOLTA, TelegramLayout::kRange, kRangeTelegramSize, 17, 3000},
    {"OPENGREXO", protocol::code::OPENGREXO, TelegramLayout::kRange, kRangeTelegramSize, 17, 3000},
    {"OPENUSBCONF", protocol::code::OPENUSBCONF, TelegramLayout::kRange, kRangeTelegramSize, 17, 3000},
    {"ERASEFLASH", protocol::code::ERASEFLASH, TelegramLayout::kRange, kRangeTelegramSize, 17, 15000},
    {"PROGFLASH", protocol::code::PROGFLASH, TelegramLayout::kBlock, kBlockFrameSize, 15, 3000},
    {"READFLASH", protocol::code::READFLASH, TelegramLayout::kRange, kRangeTelegramSize, 269, 3000},
    {"CLEARFIXED", protocol::code::CLEARFIXED, TelegramLayout::kRange, kRangeTelegramSize, 17, 5000},
    {"PROGFIXED", protocol::code::PROGFIXED, TelegramLayout::kBlock, kBlockFrameSize, 15, 3000},
    {"CLOSEDEVICE", protocol::code::CLOSEDEVICE, TelegramLayout::kRange, kRangeTelegramSize, 17, 3000},
    {"REBOOT", protocol::code::REBOOT, TelegramLayout::kShort, kShortTelegramSize, 272, 50},
    {"GET_CAMERA_TYPE", protocol::code::GET_CAMERA_TYPE, TelegramLayout::kShort, kShortTelegramSize, 23, 500},
}};

// The programmer's entry for `code`; nullopt for a code it never sends.
constexpr std::optional<ProgrammerTelegram> FindProgrammerTelegram(uint16_t code) {
    for (const ProgrammerTelegram& telegram : kProgrammerTelegrams) {
        if (telegram.code == code) return telegram;
    }
    return std::nullopt;
}

// The device-open telegram of each device slot: Orvik microcontroller, Velpo FPGA,
// Muro USB configuration memory.
inline constexpr std::array<uint16_t, 3> kDeviceOpenCodes = {protocol::code::OPENZOLTA, protocol::code::OPENGREXO,
                                                             protocol::code::OPENUSBCONF};

// Where READFLASH's answer carries the bytes read.
inline constexpr std::size_t kReadFlashDataOffset = protocol::kBlockHeaderSize;

using protocol::BuildBlockTelegram;
using protocol::BuildRangeTelegram;
using protocol::BuildShortTelegram;

}  // namespace vrdmon
