#include "programmer/engine/version_text.h"

#include "programmer/engine/stand_in_packet.h"
#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/packet_inspection.h"
#include "tz3/version.h"

namespace vrdmon {

std::string VersionText(const char* program) {
    std::string text = std::string(program) + " " + TZ3_VERSION_STRING;
    if (InspectPacket(EmbeddedUpdatePacket()).StandIn()) {
        text += std::string(kStandInVersionSuffix) + "\n" + kStandInBuildNote;
    }
    return text + "\n";
}

}  // namespace vrdmon
