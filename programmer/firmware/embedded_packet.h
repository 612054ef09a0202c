#pragma once
// The update packet built into the program (the build embeds a generated stand-in, or
// the file named by the CMake cache variable TZ3_UPDATE_PACKET). On Windows it is the
// program's resource of type "FW_Update", number 111; elsewhere it sits in the program's
// read-only data.
#include <cstdint>
#include <span>

namespace vrdmon {

inline constexpr const char* kUpdatePacketResourceType = "FW_Update";
inline constexpr int kUpdatePacketResourceId = 111;

// Empty when the program carries no packet.
std::span<const uint8_t> EmbeddedUpdatePacket();

}  // namespace vrdmon
