#pragma once
// The one area of 1 MiB into which packet entries are copied at their staging offsets
// and from which each device slot is prepared and programmed. Zero when the program
// starts; nothing clears it between loads, a load overwrites only what its entries cover.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vrdmon {

inline constexpr std::size_t kStagingAreaSize = 0x100000;

class ImageStagingArea {
public:
    ImageStagingArea() : bytes_(new uint8_t[kStagingAreaSize]()) {}

    uint8_t* Data() { return bytes_.get(); }
    const uint8_t* Data() const { return bytes_.get(); }
    std::span<uint8_t, kStagingAreaSize> Bytes() { return std::span<uint8_t, kStagingAreaSize>(bytes_.get(), kStagingAreaSize); }
    std::span<const uint8_t, kStagingAreaSize> Bytes() const {
        return std::span<const uint8_t, kStagingAreaSize>(bytes_.get(), kStagingAreaSize);
    }
    static constexpr std::size_t Size() { return kStagingAreaSize; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
};

// The program-wide area.
ImageStagingArea& TheImageStagingArea();

}  // namespace vrdmon
