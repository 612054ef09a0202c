// The check a packet file gets before a release embeds it (check_update_packet): the
// update's checks and the programs' own load of a built-in packet.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "programmer/engine/packet_check.h"
#include "programmer/firmware/embedded_packet.h"

namespace vrdmon {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Embedded() {
    const auto packet = EmbeddedUpdatePacket();
    return {packet.begin(), packet.end()};
}

struct EmbedCase {
    const char* name;
    std::function<void(Bytes&)> change;
    const char* defect;  // empty: the packet passes
};

TEST(PacketToEmbed, IsRefusedWithTheReasonTheProgramsWouldHave) {
    const EmbedCase cases[] = {
        {"the built-in packet", [](Bytes&) {}, ""},
        // A packet file may end its magic line with a line end; the built-in packet may not.
        {"magic ended by a line end", [](Bytes& p) { p[22] = '\n'; }, "would not load it as their built-in packet"},
        {"cut after its first header", [](Bytes& p) { p.resize(100); }, "it holds 1 of its 3 entries"},
        {"one data byte changed", [](Bytes& p) { p[200000] ^= 0x10; }, "does not match the sum of its data"},
    };
    for (const EmbedCase& c : cases) {
        Bytes packet = Embedded();
        c.change(packet);
        const std::optional<PacketDefect> defect = CheckPacketToEmbed(packet);
        if (std::string(c.defect).empty()) {
            EXPECT_FALSE(defect) << c.name << ": " << defect->text;
        } else {
            ASSERT_TRUE(defect) << c.name;
            EXPECT_NE(defect->text.find(c.defect), std::string::npos) << c.name << ": " << defect->text;
        }
    }
}

}  // namespace
}  // namespace vrdmon
