// Loading update packets, from memory (the embedded packet) and from files: which
// entries are taken, what lands in the staging area, and where a load stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "programmer/firmware/embedded_packet.h"
#include "programmer/firmware/packet_inspection.h"
#include "programmer/firmware/update_packet.h"
#include "protocol/telegram.h"
#include "tests/programmer/firmware/packet_builder.h"

namespace vrdmon::test {
namespace {

enum class Source { kEmbedded, kFile };

// Big enough together for the embedded packet's minimum of 100,000 bytes.
TestEntry Orvik() { return {device_type::kOrvik, 0xE0000, Pattern(0x20000, 1), 3, 30, 1, std::nullopt}; }
TestEntry Velpo() { return {device_type::kVelpo, 0xA0000, Pattern(5000, 2), 3, 33, 1, std::nullopt}; }
TestEntry Muro() { return {device_type::kMuro, 0xF0000, Pattern(300, 3), 3, 1, 1, std::nullopt}; }

class PacketFixture : public ::testing::Test {
protected:
    ImageStagingArea staging;
    std::array<PacketEntry, kPacketEntryCount> entries{};
    std::string path = TestFilePath(".tz3");
};

class UpdatePacketLoad : public PacketFixture, public ::testing::WithParamInterface<Source> {
protected:
    PacketLoadResult Load(const std::vector<uint8_t>& packet) {
        calls.clear();
        const EntryAccepted accepted = [this](std::size_t i, const PacketEntry& e) {
            calls.emplace_back(i, e.deviceType);
        };
        if (GetParam() == Source::kEmbedded) return LoadPacketBytes(packet, staging, entries, accepted);
        WriteFile(path, packet);
        return LoadPacketFile(path, staging, entries, accepted);
    }
    bool StagingHolds(const TestEntry& e) const {
        return std::equal(e.data.begin(), e.data.end(), staging.Data() + e.offset);
    }

    std::vector<std::pair<std::size_t, uint32_t>> calls;
};

TEST_P(UpdatePacketLoad, WellFormedPacketWithExtraBytesLoadsInOrderLaterEntryWinsOverlap) {
    const std::vector<TestEntry> three = {Orvik(), Velpo(), Muro()};
    const PacketLoadResult r = Load(BuildPacket(three, 1000));
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.acceptedEntries, 3u);
    EXPECT_EQ(calls, (decltype(calls){{0, 0}, {1, 1}, {2, 4}}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(entries[i], three[i].Header()) << i;
    EXPECT_TRUE(StagingHolds(three[1]));
    EXPECT_TRUE(StagingHolds(three[2]));  // inside the Orvik range: the later entry's bytes stand
    EXPECT_TRUE(std::equal(three[0].data.begin(), three[0].data.begin() + 0x10000, staging.Data() + 0xE0000));
    EXPECT_EQ(staging.Data()[0xF0000 + 300], three[0].data[0x10000 + 300]);
}

TEST_P(UpdatePacketLoad, TwoEntriesFailAfterKeepingBoth) {
    const PacketLoadResult r = Load(BuildPacket({Orvik(), Velpo()}));
    EXPECT_EQ(r.code, kPacketLoadFailed);
    EXPECT_EQ(r.acceptedEntries, 2u);
    EXPECT_TRUE(StagingHolds(Orvik()));
    EXPECT_TRUE(StagingHolds(Velpo()));
}

TEST_P(UpdatePacketLoad, EntryThatClaimsMoreThanThePacketHoldsIsRefused) {
    TestEntry tooLong = Orvik();
    tooLong.claimedLength = static_cast<uint32_t>(tooLong.data.size() + 1);
    const PacketLoadResult r = Load(BuildPacket({tooLong}));
    EXPECT_EQ(r.code, kPacketLoadFailed);
    EXPECT_EQ(r.acceptedEntries, 0u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(staging.Data()[0xE0000], 0);
}

TEST_P(UpdatePacketLoad, EmptyAndUnknownTypeEntriesCountAsEntries) {
    TestEntry empty = Velpo();
    empty.data.clear();
    TestEntry unknown = Muro();
    unknown.deviceType = 2;
    const PacketLoadResult r = Load(BuildPacket({Orvik(), empty, unknown}));
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(calls, (decltype(calls){{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(staging.Data()[0xA0000], 0);  // nothing copied for the empty entry
    EXPECT_TRUE(StagingHolds(unknown));
}

// Data must lie wholly inside the 1 MiB area, also when offset + length wraps at 2^32.
TEST_P(UpdatePacketLoad, EntryOutsideTheStagingAreaIsRefused) {
    for (uint32_t offset : {0xFFF00u, 0xFFFFFF00u}) {
        TestEntry outside = Muro();
        outside.offset = offset;
        outside.data = Pattern(0x100 + (offset == 0xFFF00u ? 1 : 0), 9);
        const PacketLoadResult r = Load(BuildPacket({Orvik(), Velpo(), outside}));
        EXPECT_EQ(r.code, kPacketLoadFailed) << std::hex << offset;
        EXPECT_EQ(r.acceptedEntries, 2u) << std::hex << offset;
    }
}

TEST_P(UpdatePacketLoad, WrongMagicIsRefusedBeforeAnyEntry) {
    for (const std::string& magic : {std::string("VEQ Binary Update Filf") + '\0', std::string("veq Binary Update File") + '\0'}) {
        const PacketLoadResult r = Load(BuildPacket({Orvik(), Velpo(), Muro()}, 0, magic));
        EXPECT_EQ(r.code, kPacketLoadFailed) << magic;
        EXPECT_EQ(r.acceptedEntries, 0u) << magic;
    }
}

std::string SourceName(const ::testing::TestParamInfo<Source>& source) {
    return source.param == Source::kEmbedded ? "Embedded" : "File";
}
INSTANTIATE_TEST_SUITE_P(EmbeddedAndFile, UpdatePacketLoad, ::testing::Values(Source::kEmbedded, Source::kFile),
                         SourceName);

// Where the two loaders differ: the embedded packet's minimum size and exact magic,
// the file's text-mode magic line and its missing file.
class UpdatePacketDifferences : public PacketFixture {};

TEST_F(UpdatePacketDifferences, PacketBelow100000BytesFailsEmbeddedButLoadsFromFile) {
    TestEntry orvik = Orvik();
    orvik.data = Pattern(99999 - kPacketMagicSize - 3 * kPacketEntrySize, 4);
    TestEntry velpo = Velpo();
    velpo.data.clear();
    TestEntry muro = Muro();
    muro.data.clear();
    const std::vector<uint8_t> packet = BuildPacket({orvik, velpo, muro});
    ASSERT_EQ(packet.size(), 99999u);
    EXPECT_EQ(LoadPacketBytes(packet, staging, entries, {}).code, kPacketLoadFailed);
    WriteFile(path, packet);
    EXPECT_EQ(LoadPacketFile(path, staging, entries, {}).code, 0u);
}

TEST_F(UpdatePacketDifferences, FileMagicLineMayEndWithALineEnd) {
    // A header whose length byte is 10 begins with a line feed: with "\r" at byte 22
    // the magic line ends in "\r\n", as a text-mode reader sees a Windows line end.
    TestEntry ten = Orvik();
    ten.data = Pattern(10, 5);
    struct Case {
        std::string magic;
        TestEntry first;
        uint32_t code;
    } cases[] = {
        {std::string(kPacketMagicText) + '\n', Orvik(), 0},
        {std::string(kPacketMagicText) + '\r', ten, 0},
        {std::string(kPacketMagicText) + ' ', Orvik(), kPacketLoadFailed},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> packet = BuildPacket({c.first, Velpo(), Muro()}, 0, c.magic);
        WriteFile(path, packet);
        const PacketLoadResult r = LoadPacketFile(path, staging, entries, {});
        EXPECT_EQ(r.code, c.code) << c.magic;
        if (c.code == 0) {
            EXPECT_EQ(entries[0], c.first.Header());
        }
        EXPECT_EQ(LoadPacketBytes(packet, staging, entries, {}).code, kPacketLoadFailed) << "embedded needs the zero byte";
        EXPECT_EQ(InspectPacket(packet).magicValid, c.code == 0) << "inspection agrees with the file loader: " << c.magic;
    }
}

TEST_F(UpdatePacketDifferences, ShortAndMissingFiles) {
    struct Case {
        std::string content;
        uint32_t code;
    } cases[] = {
        {"", kPacketLoadFailed},                              // no magic line at all
        {std::string(kPacketMagicText), kPacketLoadFailed},   // the magic text, 22 bytes: below 23
        {std::string(kPacketMagicText) + '\0', kPacketLoadFailed},  // no entry header
    };
    for (const Case& c : cases) {
        WriteFile(path, std::vector<uint8_t>(c.content.begin(), c.content.end()));
        EXPECT_EQ(LoadPacketFile(path, staging, entries, {}).code, c.code) << c.content.size();
    }
    entries[0].length = 77;
    const PacketLoadResult missing = LoadPacketFile(path + ".absent", staging, entries, {});
    EXPECT_EQ(missing.code, 0u);
    EXPECT_EQ(missing.acceptedEntries, 0u);
    EXPECT_EQ(entries[0].length, 77u);
}

// The packet the build embeds has the structure of the real one.
TEST(EmbeddedUpdatePacket, HasTheRealPacketsLayout) {
    const std::span<const uint8_t> packet = EmbeddedUpdatePacket();
    ASSERT_EQ(packet.size(), 284550u);
    ImageStagingArea staging;
    std::array<PacketEntry, kPacketEntryCount> entries{};
    ASSERT_EQ(LoadPacketBytes(packet, staging, entries, {}).code, 0u);
    const ImageVersionRecord built{0, 3, 1, 10, 2, 8, 1, 2020};
    struct Expected {
        uint32_t length, offset, type;
        uint8_t minor;
    } expected[] = {{0x20000, 0xE0000, 0, 30}, {0x247C5, 0xA0000, 1, 33}, {0xF4A, 0xF0000, 4, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        ImageVersionRecord version = built;
        version.minor = expected[i].minor;
        EXPECT_EQ(entries[i],
                  (PacketEntry{expected[i].length, expected[i].offset, expected[i].type, version, kStandInMark}))
            << i;
    }
    const PacketEntry closing = PacketEntry::Parse(packet.data() + 284526);
    const uint32_t dataSum = Sum32(packet.subspan(47, 0x20000)) + Sum32(packet.subspan(131119 + 24, 0x247C5)) +
                             Sum32(packet.subspan(280588 + 24, 0xF4A));
    EXPECT_EQ(closing, (PacketEntry{dataSum, 0, 0xFFFFFFFF, {}, kStandInMark}));
    EXPECT_TRUE(InspectPacket(packet).StandIn());
    EXPECT_EQ(dataSum, 0x02029C72u);

    const uint8_t* s = staging.Data();
    EXPECT_EQ(ImageVersionRecord::Parse(s + 0xF7FE0), entries[0].version);
    EXPECT_EQ(protocol::ReadU32(s + 0xF7FF4), 0x00F10AF4u);
    EXPECT_EQ(Sum32({s + 0xE0000, s + 0xF7FF0}), 0x00F10AF4u);
    EXPECT_EQ(ImageVersionRecord::Parse(s + 0xA0000), entries[1].version);
    EXPECT_TRUE(std::all_of(s + 0xA0000 + 10, s + 0xA0000 + 28, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(protocol::ReadU32(s + 0xA0000 + 28), 149413u);
    EXPECT_EQ(s[0xF0000 + 228], 18);  // the USB string descriptor of the serial number
    EXPECT_EQ(s[0xF0000 + 229], 3);
}

}  // namespace
}  // namespace vrdmon::test
