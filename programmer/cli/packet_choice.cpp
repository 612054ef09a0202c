#include "programmer/cli/packet_choice.h"

namespace vrdmon::cli {

void AddPacketOption(CLI::App* command, std::string& file) {
    command->add_option("--packet", file, "Use this packet file instead of the built-in packet")
        ->check(CLI::ExistingFile)
        ->option_text("FILE");
}

bool LoadChosenPacket(ProgrammerLogic& logic, const std::string& file, TerminalView& view) {
    uint32_t loaded = 0;
    if (file.empty()) {
        loaded = logic.LoadUpdatePacket();
    } else {
        logic.packetName = file;
        loaded = logic.LoadUpdatePacket(file);
    }
    if (loaded != 0) view.Note("the update packet did not load; nothing was sent to the camera");
    return loaded == 0;
}

}  // namespace vrdmon::cli
