// Builds the stand-in update packet that the programmer embeds when no real firmware is
// given: the real packet's structure (magic, three entries at their staging offsets,
// version records, the FPGA header, the microcontroller's version record and code sum,
// the USB string descriptor, the closing record) around data of our own, pseudo-random
// bytes from a fixed seed, shaped so that the update sends as many blocks as the real
// one: 267 of the microcontroller's 384, all 584 of the FPGA, all 16 of the USB
// configuration memory. Every header carries the stand-in's mark (kStandInMark) in its
// padding, so that no program takes these images for firmware: the programmer writes
// them only to an emulated camera. Usage: make_update_packet [--versions A.B,C.D,E.F] OUTPUT.tz3
// --versions gives the three images other versions (microcontroller, FPGA, USB
// configuration memory; 3.30, 3.33, 3.01 by default), for a test packet that must be
// told from the built-in stand-in: a release built around it says which it carries.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <fstream>
#include <span>
#include <vector>

#include "programmer/firmware/microcontroller_memory.h"
#include "programmer/firmware/update_packet.h"
#include "protocol/telegram.h"

namespace {

using vrdmon::ImageVersionRecord;
using vrdmon::PacketEntry;
namespace device_type = vrdmon::device_type;

constexpr ImageVersionRecord Built(uint8_t major, uint8_t minor) {
    // 10:02 on 8 January 2020, variant 1.
    return ImageVersionRecord{minor, major, 1, 10, 2, 8, 1, 2020};
}

struct Version {
    uint8_t major;
    uint8_t minor;
};
// Microcontroller, FPGA, USB configuration memory.
struct Versions {
    Version orvik{3, 30};
    Version velpo{3, 33};
    Version muro{3, 1};
};

// "A.B,C.D,E.F", each a major and a two-digit minor version (0 to 255).
std::optional<Versions> ParseVersions(const char* text) {
    unsigned v[6];
    char end = 0;
    if (std::sscanf(text, "%u.%u,%u.%u,%u.%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6) {
        return std::nullopt;
    }
    for (unsigned part : v) {
        if (part > 255) return std::nullopt;
    }
    const auto at = [&](int i) { return Version{static_cast<uint8_t>(v[i]), static_cast<uint8_t>(v[i + 1])}; };
    return Versions{at(0), at(2), at(4)};
}

constexpr uint32_t kBlock = 256;

// Microcontroller (slot 0): its image (microcontroller_memory.h) is programmed up to
// kOrvikLastProgrammed; the code fills the first 250 blocks, the version record and
// code sum sit in the top block, the rest is erased flash apart from the vector table
// at the top.
using vrdmon::kOrvikImageFirst;
using vrdmon::kOrvikImageLength;
using vrdmon::kOrvikLastProgrammed;
using vrdmon::kOrvikRecordAddress;
using vrdmon::kOrvikSumAddress;
using vrdmon::kOrvikSumLast;
using vrdmon::kOrvikVectorTable;
constexpr uint32_t kOrvikCodeBlocks = 250;
constexpr uint32_t kOrvikCodeSum = 0x00F10AF4;

// FPGA (slot 1): a 32-byte header, then the compressed configuration data.
constexpr uint32_t kVelpoOffset = 0xA0000;
constexpr uint32_t kVelpoLength = 149445;
constexpr uint32_t kVelpoHeaderSize = 32;

// USB configuration memory (slot 2): lies inside the microcontroller's range, so the
// microcontroller is programmed with these bytes too.
constexpr uint32_t kMuroOffset = 0xF0000;
constexpr uint32_t kMuroLength = 3914;
constexpr uint32_t kSerialStringDescriptor = 228;  // 18 bytes: length, type 3, 8 UTF-16 characters

// The 32-bit sum of all data bytes, carried by the closing record.
constexpr uint32_t kPacketDataSum = 0x02029C72;

constexpr uint32_t kExpectedPacketSize = 284550;

class ByteSource {
public:
    // Never 0xFF, so no block of generated data reads as erased flash.
    uint8_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint8_t>((state_ >> 24) % 0xFF);
    }
    void Fill(std::span<uint8_t> bytes) {
        for (uint8_t& b : bytes) b = Next();
    }

private:
    uint32_t state_ = 0x2020010A;
};

uint32_t Sum(std::span<const uint8_t> bytes) { return vrdmon::Sum32(bytes); }

// Raises or lowers bytes of `bytes` (within 0x00..0xFE, so nothing becomes erased
// flash) until their sum has changed by `delta`. False if the bytes cannot absorb it.
bool Adjust(std::span<uint8_t> bytes, int64_t delta) {
    for (auto it = bytes.rbegin(); it != bytes.rend() && delta != 0; ++it) {
        const int64_t room = delta > 0 ? 0xFE - *it : -static_cast<int64_t>(*it);
        const int64_t step = delta > 0 ? std::min(delta, room) : std::max(delta, room);
        *it = static_cast<uint8_t>(*it + step);
        delta -= step;
    }
    return delta == 0;
}

std::vector<uint8_t> MakeMuro(ByteSource& source) {
    std::vector<uint8_t> image(kMuroLength);
    source.Fill(image);
    uint8_t* descriptor = image.data() + kSerialStringDescriptor;
    descriptor[0] = 18;
    descriptor[1] = 3;
    for (int i = 0; i < 8; ++i) protocol::WriteU16(descriptor + 2 + 2 * i, '0');
    return image;
}

std::vector<uint8_t> MakeVelpo(ByteSource& source, Version version) {
    std::vector<uint8_t> image(kVelpoLength);
    source.Fill(image);
    Built(version.major, version.minor).Write(image.data());
    std::fill(image.begin() + 10, image.begin() + 28, 0xFF);
    protocol::WriteU32(image.data() + 28, kVelpoLength - kVelpoHeaderSize);
    return image;
}

// The staging bytes that the code sum covers, as the load leaves them: the
// microcontroller image with the USB configuration image placed over it.
uint32_t CodeSum(const std::vector<uint8_t>& orvik, const std::vector<uint8_t>& muro) {
    std::vector<uint8_t> staged(orvik);
    std::copy(muro.begin(), muro.end(), staged.begin() + (kMuroOffset - kOrvikImageFirst));
    return Sum(std::span(staged).first(kOrvikSumLast - kOrvikImageFirst + 1));
}

bool MakeOrvik(ByteSource& source, const std::vector<uint8_t>& muro, Version version, std::vector<uint8_t>& image) {
    image.assign(kOrvikImageLength, 0xFF);
    std::span<uint8_t> code = std::span(image).first(kOrvikCodeBlocks * kBlock);
    source.Fill(code);
    source.Fill(std::span(image).subspan(kOrvikVectorTable - kOrvikImageFirst));
    Built(version.major, version.minor).Write(image.data() + (kOrvikRecordAddress - kOrvikImageFirst));
    const int64_t delta = static_cast<int64_t>(kOrvikCodeSum) - CodeSum(image, muro);
    if (!Adjust(code, delta)) return false;
    protocol::WriteU32(image.data() + (kOrvikSumAddress - kOrvikImageFirst), CodeSum(image, muro));
    return true;
}

size_t NonBlankBlocks(std::span<const uint8_t> bytes) {
    size_t count = 0;
    for (size_t a = 0; a < bytes.size(); a += kBlock) {
        auto block = bytes.subspan(a, std::min<size_t>(kBlock, bytes.size() - a));
        if (!std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xFF; })) ++count;
    }
    return count;
}

bool Check(bool condition, const char* what) {
    if (!condition) std::fprintf(stderr, "make_update_packet: %s\n", what);
    return condition;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Versions> versions = Versions{};
    if (argc == 4 && std::strcmp(argv[1], "--versions") == 0) versions = ParseVersions(argv[2]);
    if ((argc != 2 && argc != 4) || (argc == 4 && std::strcmp(argv[1], "--versions") != 0) || !versions) {
        std::fprintf(stderr, "usage: make_update_packet [--versions A.B,C.D,E.F] OUTPUT.tz3\n");
        return 2;
    }
    const char* output = argv[argc - 1];
    ByteSource source;
    const std::vector<uint8_t> muro = MakeMuro(source);
    std::vector<uint8_t> velpo = MakeVelpo(source, versions->velpo);
    std::vector<uint8_t> orvik;
    if (!Check(MakeOrvik(source, muro, versions->orvik, orvik), "cannot reach the code sum")) return 1;

    const int64_t velpoDelta =
        static_cast<int64_t>(kPacketDataSum) - (static_cast<int64_t>(Sum(orvik)) + Sum(velpo) + Sum(muro));
    if (!Check(Adjust(std::span(velpo).subspan(kVelpoHeaderSize), velpoDelta), "cannot reach the data sum")) return 1;

    const PacketEntry entries[] = {
        {kOrvikImageLength, kOrvikImageFirst, device_type::kOrvik, Built(versions->orvik.major, versions->orvik.minor),
         vrdmon::kStandInMark},
        {kVelpoLength, kVelpoOffset, device_type::kVelpo, Built(versions->velpo.major, versions->velpo.minor),
         vrdmon::kStandInMark},
        {kMuroLength, kMuroOffset, device_type::kMuro, Built(versions->muro.major, versions->muro.minor),
         vrdmon::kStandInMark},
    };
    const std::vector<uint8_t>* data[] = {&orvik, &velpo, &muro};

    std::vector<uint8_t> packet(vrdmon::kPacketMagicText.begin(), vrdmon::kPacketMagicText.end());
    packet.push_back(0);
    uint8_t header[vrdmon::kPacketEntrySize];
    uint32_t dataSum = 0;
    for (int i = 0; i < 3; ++i) {
        entries[i].Write(header);
        packet.insert(packet.end(), header, header + sizeof header);
        packet.insert(packet.end(), data[i]->begin(), data[i]->end());
        dataSum += Sum(*data[i]);
    }
    const PacketEntry closing{dataSum, 0, device_type::kClosingRecord, {}, vrdmon::kStandInMark};
    closing.Write(header);
    packet.insert(packet.end(), header, header + sizeof header);

    // The update's block counts depend on these shapes; refuse to write a packet
    // that has drifted from them.
    std::vector<uint8_t> slot0(orvik.begin(), orvik.begin() + (kOrvikLastProgrammed - kOrvikImageFirst + 1));
    std::copy(muro.begin(), muro.end(), slot0.begin() + (kMuroOffset - kOrvikImageFirst));
    bool ok = Check(packet.size() == kExpectedPacketSize, "packet size");
    ok &= Check(dataSum == kPacketDataSum, "data sum");
    ok &= Check(NonBlankBlocks(slot0) == 267, "slot 0 block count");
    ok &= Check(NonBlankBlocks(velpo) == 584, "slot 1 block count");
    ok &= Check(NonBlankBlocks(muro) == 16, "slot 2 block count");
    ok &= Check(protocol::ReadU32(orvik.data() + (kOrvikSumAddress - kOrvikImageFirst)) == kOrvikCodeSum, "code sum");
    if (!ok) return 1;

    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    if (!out) {
        std::fprintf(stderr, "make_update_packet: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
