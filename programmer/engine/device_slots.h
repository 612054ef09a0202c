#pragma once
// The programmer's three device slots, in their fixed order: the Orvik microcontroller,
// the Velpo FPGA and the Muro USB configuration memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vrdmon {

inline constexpr std::size_t kSlotCount = 3;

// The slots by name, as indexes of the slot arrays.
inline constexpr int kOrvikSlot = 0;  // microcontroller
inline constexpr int kVelpoSlot = 1;  // FPGA
inline constexpr int kMuroSlot = 2;   // USB configuration memory

// The order in which an update prepares and programs the slots: the FPGA first, whose
// image is moved to the bottom of the staging area, below the images of the other two.
inline constexpr std::array<int, kSlotCount> kUpdateOrder = {kVelpoSlot, kOrvikSlot, kMuroSlot};

// The device name table: slot labels, and the names in the engine's success and
// error lines.
inline constexpr std::array<const char*, kSlotCount> kDeviceNames = {"Main uC", "FPGA", "USB Conf"};

// Lamp states of a slot, as its progress bar shows them.
namespace slot_state {
inline constexpr uint32_t kIdle = 0;        // grey
inline constexpr uint32_t kBusy = 1;        // the progress bar shows the position
inline constexpr uint32_t kDone = 2;        // green
inline constexpr uint32_t kFailed = 0x8000; // red
}  // namespace slot_state

// The lamp colour of a slot state, as the window paints it and the CLI and the update
// history name it.
constexpr const char* LampColourName(uint32_t slotState) {
    switch (slotState) {
        case slot_state::kBusy:
            return "busy";
        case slot_state::kDone:
            return "green";
        case slot_state::kFailed:
            return "red";
        default:
            return "grey";
    }
}

// The colour a window fills a slot's lamp with; none while the progress bar shows the
// slot's position.
struct LampRgb {
    uint8_t red, green, blue;
};
constexpr std::optional<LampRgb> LampRgbOf(uint32_t slotState) {
    switch (slotState) {
        case slot_state::kIdle:
            return LampRgb{160, 160, 160};
        case slot_state::kDone:
            return LampRgb{0, 255, 0};
        case slot_state::kFailed:
            return LampRgb{255, 0, 0};
        default:
            return std::nullopt;
    }
}

}  // namespace vrdmon
