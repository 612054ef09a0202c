// Checks an update packet file as the programs check their built-in packet and as an
// update checks a packet before it erases anything (programmer/engine/packet_check.h).
// Usage: check_update_packet FILE
// Exit code 0 when the programs can use it, with one word on standard output: "firmware",
// or "stand-in" for a packet that carries the stand-in's mark (its images are not
// firmware); 3 with the reason on standard error when they cannot (as vrdmon-cli's 3);
// 2 for a wrong command line.
#include <cstdio>
#include <optional>

#include "programmer/engine/packet_check.h"
#include "programmer/firmware/packet_inspection.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: check_update_packet FILE\n");
        return 2;
    }
    const vrdmon::PacketFileBytes file = vrdmon::ReadPacketFileForCheck(argv[1]);
    if (file.error) {
        std::fprintf(stderr, "check_update_packet: cannot read %s\n", file.error->c_str());
        return 3;
    }
    if (const std::optional<vrdmon::PacketDefect> defect = vrdmon::CheckPacketToEmbed(file.bytes)) {
        std::fprintf(stderr, "check_update_packet: %s: the update packet cannot be used: %s.\n", argv[1],
                     defect->text.c_str());
        return 3;
    }
    const vrdmon::PacketInspection inspection = vrdmon::InspectPacket(file.bytes);
    std::printf("%s\n", inspection.StandIn() ? "stand-in" : "firmware");
    return 0;
}
