#include "programmer/firmware/embedded_packet.h"

// The packet file is assembled into the program's read-only data as it stands; the
// build passes its path as the string TZ3_EMBEDDED_PACKET_PATH and rebuilds this file
// when the packet changes.

#if defined(_WIN32)
// PE objects know no .hidden or section stack: a read-only data section of its own,
// then back to code, where the compiler's own output goes on.
__asm__(".section .rdata$tz3_update_packet,\"dr\"\n"
        ".balign 16\n"
        ".globl tz3_update_packet_begin\n"
        ".globl tz3_update_packet_end\n"
        "tz3_update_packet_begin:\n"
        ".incbin \"" TZ3_EMBEDDED_PACKET_PATH "\"\n"
        "tz3_update_packet_end:\n"
        ".text\n");
#else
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
#endif

extern "C" const uint8_t tz3_update_packet_begin[];
extern "C" const uint8_t tz3_update_packet_end[];

namespace vrdmon {

std::span<const uint8_t> EmbeddedUpdatePacket() {
    return {tz3_update_packet_begin, static_cast<std::size_t>(tz3_update_packet_end - tz3_update_packet_begin)};
}

}  // namespace vrdmon
