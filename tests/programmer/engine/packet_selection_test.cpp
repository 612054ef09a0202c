// What loading a packet does to the programmer window: slots, rows, log lines and the
// "Backup File corrupted." box.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "programmer/engine/programmer_logic.h"
#include "programmer/firmware/embedded_packet.h"
#include "tests/programmer/engine/recording_view.h"
#include "tests/programmer/firmware/packet_builder.h"
#include "tests/programmer/firmware/unmarked_packet.h"

namespace vrdmon::test {
namespace {

using Lines = std::vector<std::string>;
using Flags = std::array<uint32_t, 3>;

// The version numbers 3, 30, 1 in Orvik() appear here as "Version: 3.30 (Var.: 1)".
const std::string kOrvikLine = "Orvik (M16C \xB5P) - Version: 3.30 (Var.: 1) selected.";
const std::string kVelpoLine = "Velpo (Spartan-3) - Version: 3.33 (Var.: 1) selected.";

// The offsets are where each type's image lies in the staging area; the patterns differ by seed so
// images cannot be mistaken for one another.
TestEntry Orvik() { return {device_type::kOrvik, 0xE0000, Pattern(0x20000, 1), 3, 30, 1, std::nullopt}; }
TestEntry Velpo() { return {device_type::kVelpo, 0xA0000, Pattern(5000, 2), 3, 33, 1, std::nullopt}; }
TestEntry Muro() { return {device_type::kMuro, 0xF0000, Pattern(300, 3), 3, 1, 1, std::nullopt}; }

class PacketSelection : public ::testing::Test {
protected:
    // Rebuilds the logic around a chosen built-in packet, so each test picks its own bytes while
    // view, connection and staging stay shared.
    ProgrammerLogic& Logic(std::span<const uint8_t> embedded) {
        logic = std::make_unique<ProgrammerLogic>(view, connection, staging, embedded);
        return *logic;
    }
    RecordingView view;
    CameraConnection connection;
    ImageStagingArea staging;
    std::unique_ptr<ProgrammerLogic> logic;
};

TEST_F(PacketSelection, EmbeddedPacketShowsBothRowsAndAsksForProgram) {
    ProgrammerLogic& l = Logic(EmbeddedUpdatePacket());
    l.OnInitDialog();
    EXPECT_EQ(LogLines(l.messageLog), (Lines{kOrvikLine, kVelpoLine, "", "Press Program button to update camera."}));
    // The first 14 bytes are the 12 ASCII characters plus the two-byte UTF-8 form of 0xB5: the
    // view gets UTF-8 while the log keeps the single byte.
    EXPECT_EQ(view.utf8Text.substr(0, 14), "Orvik (M16C \xC2\xB5");
    EXPECT_EQ(l.slotEnabled, (Flags{1, 1, 1}));
    EXPECT_EQ(l.slotFromPacket, (Flags{1, 1, 1}));
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_TRUE(view.shown.at(id) && view.enabled.at(id)) << id;
    // These ids are present in the view's map and hidden, unlike the broken-packet case, where
    // they are never touched at all.
    for (int id : {1342, 1343, 1007, 1156}) EXPECT_FALSE(view.shown.at(id)) << id;
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(PacketSelection, BrokenEmbeddedPacketLeavesLoadInViewAndAFileCanBeLoaded) {
    std::vector<uint8_t> broken(EmbeddedUpdatePacket().begin(), EmbeddedUpdatePacket().end());
    // A changed first byte is enough to make the built-in packet unreadable, which leads to the
    // warning box at start-up.
    broken[0] = 'v';
    ProgrammerLogic& l = Logic(broken);
    l.OnInitDialog();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Backup File corrupted.");
    EXPECT_EQ(view.boxes[0].text, "Error:");
    EXPECT_EQ(view.boxes[0].icon, MessageBoxIcon::kWarning);
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_FALSE(view.shown.at(id)) << id;
    for (int id : {1342, 1343, 1007, 1156}) EXPECT_EQ(view.shown.count(id), 0u) << id;
    EXPECT_EQ(l.slotEnabled, (Flags{0, 0, 0}));

    const std::string path = TestFilePath(".tz3");
    WriteFile(path, BuildPacket({Orvik(), Velpo(), Muro()}));
    // Loading a three-entry file afterwards records its path and enables all three slots.
    l.Load(path);
    EXPECT_EQ(l.packetName, path);
    EXPECT_EQ(l.slotEnabled, (Flags{1, 1, 1}));
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_TRUE(view.shown.at(id)) << id;
    EXPECT_FALSE(view.shown.at(1342));
}

// A built-in packet that loads but fails the update's check says why at start-up,
// keeps "Load" for a packet file, and the update refuses it with red lamps.
TEST_F(PacketSelection, DamagedEmbeddedPacketSaysWhyKeepsLoadAndIsNotProgrammed) {
    std::vector<uint8_t> damaged(EmbeddedUpdatePacket().begin(), EmbeddedUpdatePacket().end());
    const uint8_t before = damaged[200000];
    // Flipping one bit changes the data sum by exactly the byte's change, so the expected sum is
    // the closing sum plus new minus old; a byte going from 0x10 to 0x11 would give 0x02029C73.
    damaged[200000] ^= 0x01;
    ProgrammerLogic& l = Logic(damaged);
    l.OnInitDialog();
    char dataSum[16];
    std::snprintf(dataSum, sizeof dataSum, "0x%08X", 0x02029C72u + damaged[200000] - before);
    const std::string defect = std::string("its closing sum 0x02029C72 does not match the sum of its data ") + dataSum;
    EXPECT_EQ(LogLines(l.messageLog),
              (Lines{kOrvikLine, kVelpoLine, "", "The built-in update packet cannot be used: " + defect + "."}));
    // Checked by count, not by value: these controls are never put into the view's map at all.
    for (int id : {1343, 1007, 1156}) EXPECT_EQ(view.shown.count(id), 0u) << "left in view: " << id;
    EXPECT_TRUE(view.boxes.empty());

    // The refusal marks every slot with 0x8000 and never sets updateSucceeded.
    l.ProgramCamera();
    EXPECT_EQ(l.slotState, (Flags{0x8000, 0x8000, 0x8000}));
    EXPECT_EQ(LogLines(l.messageLog)[2], "Update refused: the update packet cannot be used: " + defect + ".");
    EXPECT_EQ(l.updateSucceeded, 0u);

    // A good packet file loaded then makes the update possible again.
    const std::string path = TestFilePath(".tz3");
    WriteFile(path, std::vector<uint8_t>(UnmarkedEmbeddedPacket().begin(), UnmarkedEmbeddedPacket().end()));
    l.Load(path);
    EXPECT_FALSE(l.PacketDefectForUpdate().has_value());
}

struct SelectionCase {
    const char* name;
    std::vector<TestEntry> entries;
    bool embedded;
    uint32_t code;
    bool box;
    Flags enabled;
    Lines log;
};

class PacketSelectionCases : public PacketSelection, public ::testing::WithParamInterface<SelectionCase> {};

// The embedded path hands the packet to the constructor and loads without a path, while the file
// path uses an empty built-in packet; in every row slotFromPacket ends up equal to slotEnabled.
TEST_P(PacketSelectionCases, EnableSlotsWriteLinesAndWarnOnlyBeforeTheFirstEntry) {
    const SelectionCase& c = GetParam();
    const std::vector<uint8_t> packet = BuildPacket(c.entries);
    uint32_t code = 0;
    if (c.embedded) {
        code = Logic(packet).LoadUpdatePacket();
    } else {
        const std::string path = TestFilePath(".tz3");
        WriteFile(path, packet);
        code = Logic({}).LoadUpdatePacket(path);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(view.boxes.size(), c.box ? 1u : 0u);
    EXPECT_EQ(logic->slotEnabled, c.enabled);
    EXPECT_EQ(logic->slotFromPacket, c.enabled);
    EXPECT_EQ(LogLines(logic->messageLog), c.log);
}

// Overrides the length written in the entry (std::nullopt leaves it unset) and resizes the data,
// so claim and content can be made to disagree.
TestEntry WithLength(TestEntry e, std::optional<uint32_t> claimed, std::size_t size) {
    e.claimedLength = claimed;
    e.data.resize(size);
    return e;
}
TestEntry WithType(TestEntry e, uint32_t type) {
    e.deviceType = type;
    return e;
}

// A failure before any entry loads shows the box, as in FirstEntryTooLongShowsBox (claims 0x20001,
// holds 0x20000). A later failure, as in SecondEntryFailingShowsNoBox (claims 0x200000, holds 10),
// returns 0x4000 silently and keeps slot 0, and an unknown type 2 simply leaves its slot off.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketSelectionCases,
    ::testing::Values(
        SelectionCase{"TwoEntriesKeepTheirSlotsWithoutBox", {Orvik(), Velpo()}, true, 0x4000, false, {1, 1, 0},
                      {kOrvikLine, kVelpoLine}},
        SelectionCase{"FirstEntryTooLongShowsBox", {WithLength(Orvik(), 0x20001, 0x20000)}, true, 0x4000, true,
                      {0, 0, 0}, {}},
        SelectionCase{"EmptyEntryEnablesItsSlot", {Orvik(), Velpo(), WithLength(Muro(), std::nullopt, 0)}, false, 0,
                      false, {1, 1, 1}, {kOrvikLine, kVelpoLine}},
        SelectionCase{"UnknownTypeEnablesNothing", {Orvik(), Velpo(), WithType(Muro(), 2)}, false, 0, false,
                      {1, 1, 0}, {kOrvikLine, kVelpoLine}},
        // Text and image of a slot always come from the entry at the slot's own index,
        // which for a Velpo image listed first is not loaded yet when its line is written.
        SelectionCase{"TwoOrvikEntriesWriteEntryZerosVersionTwice", {Orvik(), WithType(Velpo(), 0), Muro()}, false,
                      0, false, {1, 0, 1}, {kOrvikLine, kOrvikLine}},
        SelectionCase{"VelpoFirstTakesVersionOfSecondEntry",
                      {WithType(Orvik(), 1), WithType(Velpo(), 0), Muro()}, false, 0, false, {1, 1, 1},
                      {"Velpo (Spartan-3) - Version: 0.00 (Var.: 0) selected.", kOrvikLine}},
        SelectionCase{"SecondEntryFailingShowsNoBox", {Orvik(), WithLength(Velpo(), 0x200000, 10)}, false, 0x4000,
                      false, {1, 0, 0}, {kOrvikLine}},
        SelectionCase{"EmbeddedBelowMinimumShowsBox", {WithLength(Orvik(), std::nullopt, 1000)}, true, 0x4000, true,
                      {0, 0, 0}, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace vrdmon::test
