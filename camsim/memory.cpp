#include "camsim/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/plain_file.h"
#include "platform/user_data_folder.h"
#include "protocol/telegram.h"

namespace camsim {

void FlashMemory::Erase(AddressRange range) {
    std::fill(bytes_.begin() + range.first, bytes_.begin() + range.last + 1, uint8_t{0xFF});
}

bool FlashMemory::IsBlank(AddressRange range) const {
    return std::all_of(bytes_.begin() + range.first, bytes_.begin() + range.last + 1,
                       [](uint8_t b) { return b == 0xFF; });
}

void FlashMemory::Program(uint32_t first, std::span<const uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + first);
}

std::span<const uint8_t> FlashMemory::Read(AddressRange range) const {
    return std::span<const uint8_t>(bytes_).subspan(range.first, range.last - range.first + 1);
}

// Read through the platform, whose descriptors are closed on exec: the camera runs
// inside the library, in the host's process, whose other threads may start programs.
bool FlashMemory::Load(const std::filesystem::path& file) {
    const std::optional<std::string> read = platform::ReadStartOfFile(file, bytes_.size(), nullptr);
    if (!read) return false;
    std::vector<uint8_t> contents(bytes_.size(), 0xFF);
    std::copy(read->begin(), read->end(), contents.begin());
    bytes_ = std::move(contents);
    return true;
}

bool FlashMemory::Save(const std::filesystem::path& file, std::string* why) const {
    return platform::ReplaceFileContents(file, bytes_, why);
}

CameraMemories::CameraMemories() {
    for (const MemoryLayout& layout : kMemoryLayouts) memories_.emplace_back(layout.size);
}

uint32_t ByteSum(std::span<const uint8_t> bytes, AddressRange range) {
    uint32_t sum = 0;
    for (uint32_t a = range.first; a <= range.last; ++a) sum += bytes[a];
    return sum;
}

bool CameraMemories::CodeImageValid() const {
    const FlashMemory& uc = Of(UpdateDevice::Microcontroller);
    const AddressRange record{kVersionRecordAddress, kVersionRecordAddress + kVersionRecordSize - 1};
    if (uc.IsBlank(record)) return false;
    return ByteSum(uc.Bytes(), kCodeSumRange) == protocol::ReadU32(uc.Bytes().data() + kCodeSumAddress);
}

uint16_t CameraMemories::CodeImageVersion() const {
    const uint8_t* record = Of(UpdateDevice::Microcontroller).Bytes().data() + kVersionRecordAddress;
    return static_cast<uint16_t>(record[1] << 8 | record[0]);
}

std::filesystem::path CameraMemories::FileOf(const std::filesystem::path& dir, int cameraIndex,
                                             UpdateDevice device) {
    return dir / ("cam" + std::to_string(cameraIndex) + "-" + LayoutOf(device).fileSuffix + ".bin");
}

bool CameraMemories::LoadFrom(const std::filesystem::path& dir, int cameraIndex, std::string* why) {
    bool ok = true;
    for (int d = 0; d < kUpdateDeviceCount; ++d) {
        const auto file = FileOf(dir, cameraIndex, static_cast<UpdateDevice>(d));
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) || memories_[d].Load(file)) continue;
        if (why != nullptr && ok) *why = "cannot read " + file.string();
        ok = false;
    }
    return ok;
}

bool CameraMemories::SaveTo(const std::filesystem::path& dir, int cameraIndex, std::string* why) const {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (why != nullptr) *why = "cannot create flash folder " + dir.string() + ": " + ec.message();
        return false;
    }
    for (int d = 0; d < kUpdateDeviceCount; ++d) {
        if (!memories_[d].Save(FileOf(dir, cameraIndex, static_cast<UpdateDevice>(d)), why)) return false;
    }
    return true;
}

void WriteFactoryImage(CameraMemories& memories, int cameraIndex) {
    FlashMemory& uc = memories.Of(UpdateDevice::Microcontroller);
    // Firmware 3.29, variant 1, built 14:30 on 2 December 2019.
    const uint8_t version[kVersionRecordSize] = {0x1D, 0x03, 0x01, 0x00, 14, 30, 2, 12, 0xE3, 0x07};
    uc.Program(kVersionRecordAddress, version);
    uint8_t sum[4];
    protocol::WriteU32(sum, ByteSum(uc.Bytes(), kCodeSumRange));
    uc.Program(kCodeSumAddress, sum);

    // Hardware version record: marker, 0, number, value.
    uint8_t hardware[12] = {};
    protocol::WriteU32(hardware, 0x22331256u);
    protocol::WriteU32(hardware + 6, static_cast<uint32_t>(1 + cameraIndex));
    protocol::WriteU16(hardware + 10, 1);
    uc.Program(kFixedArea.first, hardware);
}

}  // namespace camsim
