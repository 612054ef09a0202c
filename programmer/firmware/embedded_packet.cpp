#include "programmer/firmware/embedded_packet.h"

#if defined(_WIN32)
#include "platform/program_resource.h"

namespace vrdmon {

// On Windows the packet is a resource of the program (update_packet.rc), so that a
// service team can swap it with a resource tool without a rebuild.
std::span<const uint8_t> EmbeddedUpdatePacket() {
    return platform::ProgramResource(kUpdatePacketResourceType, kUpdatePacketResourceId);
}

}  // namespace vrdmon
#else
// The packet file is assembled into the program's read-only data as it stands; the
// build passes its path as the string TZ3_EMBEDDED_PACKET_PATH and rebuilds this file
// when the packet changes.
// clang-format off
__asm__(".section .rodata.tz3_update_packet,\"a\"\n"
        ".balign 16\n"
        ".hidden tz3_update_packet_begin\n"
        ".hidden tz3_update_packet_end\n"
        ".globl tz3_update_packet_begin\n"
        ".globl tz3_update_packet_end\n"
        "tz3_update_packet_begin:\n"
        ".incbin \"" TZ3_EMBEDDED_PACKET_PATH "\"\n"
        "tz3_update_packet_end:\n"
        ".previous\n");
// clang-format on

extern "C" const uint8_t tz3_update_packet_begin[];
extern "C" const uint8_t tz3_update_packet_end[];

namespace vrdmon {

std::span<const uint8_t> EmbeddedUpdatePacket() {
    return {tz3_update_packet_begin, static_cast<std::size_t>(tz3_update_packet_end - tz3_update_packet_begin)};
}

}  // namespace vrdmon
#endif
