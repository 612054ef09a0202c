// Writes the built-in update packet without the stand-in's mark, as a vendor's packet
// would come: the programmer writes only such a packet to a camera that is not emulated
// (the kernel check's camera behind a real USB stack). Usage: unmarked_packet_writer FILE
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tests/programmer/firmware/unmarked_packet.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unmarked_packet_writer FILE\n");
        return 2;
    }
    vrdmon::test::WriteUnmarkedPacket(argv[1]);
    std::error_code error;
    if (std::filesystem::file_size(argv[1], error) != vrdmon::test::UnmarkedEmbeddedPacket().size()) {
        std::fprintf(stderr, "unmarked_packet_writer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
