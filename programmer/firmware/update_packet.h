#pragma once
// The update packet: the magic "VEQ Binary Update File" and a zero byte, then three
// entries, each a 24-byte header (PacketEntry) followed by its data. All numbers are
// little-endian. Loading copies each entry's data into the staging area at the entry's
// offset; the device type of an entry decides which device slot it enables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "programmer/firmware/image_staging_area.h"

namespace vrdmon {

inline constexpr std::string_view kPacketMagicText = "VEQ Binary Update File";
inline constexpr std::size_t kPacketMagicSize = 23;  // the text and its zero byte
inline constexpr std::size_t kPacketEntryCount = 3;
inline constexpr std::size_t kPacketEntrySize = 24;
inline constexpr std::size_t kImageVersionRecordSize = 10;
// The embedded packet is refused below this size; a packet file has no such minimum.
inline constexpr std::size_t kEmbeddedPacketMinimumSize = 100000;
// The padding of every header of the stand-in packet that the build generates when no
// update packet is given (a real packet has 0xCC 0xCC there): its images are not
// firmware, and a programmer writes them only to an emulated camera.
inline constexpr std::array<uint8_t, 2> kStandInMark = {'S', 'I'};
// What a load returns when it fails (not an error word).
inline constexpr uint32_t kPacketLoadFailed = 0x4000;

// Device type codes that packet entries carry.
namespace device_type {
inline constexpr uint32_t kOrvik = 0;  // microcontroller, slot 0
inline constexpr uint32_t kVelpo = 1;  // FPGA, slot 1
inline constexpr uint32_t kMuro = 4;   // USB configuration memory, slot 2
inline constexpr uint32_t kClosingRecord = 0xFFFFFFFF;
}  // namespace device_type

struct ImageVersionRecord {
    uint8_t minor = 0;
    uint8_t major = 0;
    uint16_t variant = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;

    static ImageVersionRecord Parse(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
    // "YYYY-MM-DD hh:mm", as the tools show when an image was built.
    std::string BuildTimeText() const;
    bool operator==(const ImageVersionRecord&) const = default;
};

struct PacketEntry {
    uint32_t length = 0;      // data bytes after the header
    uint32_t offset = 0;      // position of the data in the staging area
    uint32_t deviceType = 0;  // device_type
    ImageVersionRecord version;
    std::array<uint8_t, 2> padding{};

    static PacketEntry Parse(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
    bool operator==(const PacketEntry&) const = default;
};

// Outcome of a load: `code` is 0 or kPacketLoadFailed; `acceptedEntries` counts the
// entries placed in the staging area before the load ended.
struct PacketLoadResult {
    uint32_t code = 0;
    std::size_t acceptedEntries = 0;
};

// Called right after entry `index`'s data has been placed in the staging area.
using EntryAccepted = std::function<void(std::size_t index, const PacketEntry& entry)>;

// Loads a packet held in memory (the embedded one): refused when shorter than
// kEmbeddedPacketMinimumSize or without the exact 23-byte magic.
PacketLoadResult LoadPacketBytes(std::span<const uint8_t> packet, ImageStagingArea& staging,
                                 std::array<PacketEntry, kPacketEntryCount>& entries,
                                 const EntryAccepted& accepted);

// The most a packet can hold up to its closing record; bytes after it are never read.
inline constexpr std::size_t kLargestPacketFile =
    kPacketMagicSize + kPacketEntryCount * (kPacketEntrySize + kStagingAreaSize) + kPacketEntrySize;

// Loads a packet file. A file that cannot be opened, or is not a regular file (a FIFO is
// never waited on), gives code 0 and changes nothing. The magic test reads the first
// line as text, so a line end may stand in for the zero byte; the entries are still
// read from byte 23.
PacketLoadResult LoadPacketFile(const std::filesystem::path& path, ImageStagingArea& staging,
                                std::array<PacketEntry, kPacketEntryCount>& entries,
                                const EntryAccepted& accepted);

// True when the entry's data lies wholly inside the staging area (computed without
// 32-bit wrap, so a huge offset cannot pass by overflowing).
inline bool FitsStagingArea(const PacketEntry& entry) {
    return static_cast<uint64_t>(entry.offset) + entry.length <= kStagingAreaSize;
}

// 32-bit sum of `bytes`, as the packet's closing record and the microcontroller's
// code-area check use it.
uint32_t Sum32(std::span<const uint8_t> bytes);

}  // namespace vrdmon
