#include "programmer/qt/command_line.h"

#include <cstdio>
#include <cstring>

#include "programmer/engine/version_text.h"

namespace vrdmon::qt {

std::optional<int> AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(VersionText("vrdmon").c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: vrdmon [--help] [--version]\n"
                "The operator's firmware programmer for the camera: the connection window finds the camera,\n"
                "the programmer window updates it (\"Program\"). vrdmon-cli does the same from a terminal.\n"
                "With TZ3_USB_SIM set it works on an emulated camera and says so in its log.\n");
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace vrdmon::qt
