#include "programmer/firmware/update_packet.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/user_data_folder.h"
#include "protocol/telegram.h"

namespace vrdmon {

using protocol::ReadU16;
using protocol::ReadU32;
using protocol::WriteU16;
using protocol::WriteU32;

ImageVersionRecord ImageVersionRecord::Parse(const uint8_t* bytes) {
    ImageVersionRecord r;
    r.minor = bytes[0];
    r.major = bytes[1];
    r.variant = ReadU16(bytes + 2);
    r.hour = bytes[4];
    r.minute = bytes[5];
    r.day = bytes[6];
    r.month = bytes[7];
    r.year = ReadU16(bytes + 8);
    return r;
}

void ImageVersionRecord::Write(uint8_t* bytes) const {
    bytes[0] = minor;
    bytes[1] = major;
    WriteU16(bytes + 2, variant);
    bytes[4] = hour;
    bytes[5] = minute;
    bytes[6] = day;
    bytes[7] = month;
    WriteU16(bytes + 8, year);
}

std::string ImageVersionRecord::BuildTimeText() const {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
    return text;
}

PacketEntry PacketEntry::Parse(const uint8_t* bytes) {
    PacketEntry e;
    e.length = ReadU32(bytes);
    e.offset = ReadU32(bytes + 4);
    e.deviceType = ReadU32(bytes + 8);
    e.version = ImageVersionRecord::Parse(bytes + 12);
    e.padding = {bytes[22], bytes[23]};
    return e;
}

void PacketEntry::Write(uint8_t* bytes) const {
    WriteU32(bytes, length);
    WriteU32(bytes + 4, offset);
    WriteU32(bytes + 8, deviceType);
    version.Write(bytes + 12);
    bytes[22] = padding[0];
    bytes[23] = padding[1];
}

uint32_t Sum32(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum;
}

namespace {

PacketLoadResult Failed(std::size_t accepted) { return {kPacketLoadFailed, accepted}; }

}  // namespace

PacketLoadResult LoadPacketBytes(std::span<const uint8_t> packet, ImageStagingArea& staging,
                                 std::array<PacketEntry, kPacketEntryCount>& entries,
                                 const EntryAccepted& accepted) {
    if (packet.size() < kEmbeddedPacketMinimumSize) return Failed(0);
    if (std::memcmp(packet.data(), kPacketMagicText.data(), kPacketMagicText.size()) != 0 ||
        packet[kPacketMagicText.size()] != 0) {
        return Failed(0);
    }
    std::size_t cursor = kPacketMagicSize;
    for (std::size_t i = 0; i < kPacketEntryCount; ++i) {
        if (packet.size() - cursor < kPacketEntrySize) return Failed(i);
        entries[i] = PacketEntry::Parse(packet.data() + cursor);
        cursor += kPacketEntrySize;
        const PacketEntry& entry = entries[i];
        if (packet.size() - cursor < entry.length || !FitsStagingArea(entry)) return Failed(i);
        std::memcpy(staging.Data() + entry.offset, packet.data() + cursor, entry.length);
        cursor += entry.length;
        if (accepted) accepted(i, entry);
    }
    return {0, kPacketEntryCount};
}

namespace {

// The first line of the file as a text stream reads it, up to its first zero byte.
// A carriage return before the line feed belongs to the line end, as in text mode
// on Windows, where packet files are made.
bool FirstLineIsMagic(std::istream& text) {
    std::string line;
    if (!std::getline(text, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::string_view(line.c_str()) == kPacketMagicText;
}

}  // namespace

PacketLoadResult LoadPacketFile(const std::filesystem::path& path, ImageStagingArea& staging,
                                std::array<PacketEntry, kPacketEntryCount>& entries,
                                const EntryAccepted& accepted) {
    const std::optional<std::string> bytes = platform::ReadStartOfFile(path, kLargestPacketFile, nullptr);
    if (!bytes) return {0, 0};
    {
        std::istringstream text(*bytes);
        if (!FirstLineIsMagic(text)) return Failed(0);
    }
    std::istringstream file(*bytes, std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto end = file.tellg();
    if (end < static_cast<std::streamoff>(kPacketMagicSize)) return Failed(0);
    const uint64_t fileSize = static_cast<uint64_t>(end);
    file.seekg(static_cast<std::streamoff>(kPacketMagicSize));

    uint64_t position = kPacketMagicSize;
    for (std::size_t i = 0; i < kPacketEntryCount; ++i) {
        uint8_t header[kPacketEntrySize];
        file.read(reinterpret_cast<char*>(header), kPacketEntrySize);
        if (file.gcount() != static_cast<std::streamsize>(kPacketEntrySize)) return Failed(i);
        position += kPacketEntrySize;
        entries[i] = PacketEntry::Parse(header);
        const PacketEntry& entry = entries[i];
        if (fileSize - position < entry.length || !FitsStagingArea(entry)) return Failed(i);
        file.read(reinterpret_cast<char*>(staging.Data() + entry.offset), entry.length);
        if (file.gcount() != static_cast<std::streamsize>(entry.length)) return Failed(i);
        position += entry.length;
        if (accepted) accepted(i, entry);
    }
    return {0, kPacketEntryCount};
}

}  // namespace vrdmon
