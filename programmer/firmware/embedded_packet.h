#pragma once
// The update packet built into the program (the build embeds a generated stand-in, or
// the file named by the CMake cache variable TZ3_UPDATE_PACKET).
#include <cstdint>
#include <span>

namespace vrdmon {

std::span<const uint8_t> EmbeddedUpdatePacket();

}  // namespace vrdmon
