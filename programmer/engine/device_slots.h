#pragma once
// The programmer's three device slots, in their fixed order: the Orvik microcontroller,
// the Velpo FPGA and the Muro USB configuration memory.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vrdmon {

inline constexpr std::size_t kSlotCount = 3;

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

}  // namespace vrdmon
