#pragma once
// The camera's three programmable memories and their layout. Each is a flash-like
// array: erasing sets bytes to 0xFF, programming needs erased bytes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace camsim {

// The device opened for update, as the device-open telegrams name it.
enum class UpdateDevice : int { Microcontroller = 0, Fpga = 1, UsbConfig = 2 };
inline constexpr int kUpdateDeviceCount = 3;

struct AddressRange {
    uint32_t first = 0;
    uint32_t last = 0;  // inclusive
    bool Contains(uint32_t a, uint32_t b) const { return a >= first && b <= last && a <= b; }
};

// Where each memory may be erased, programmed and read, and its file name part.
struct MemoryLayout {
    const char* fileSuffix;     // cam<i>-<suffix>.bin
    uint32_t size;
    AddressRange code;          // erased by ERASEFLASH, written by PROGFLASH
    AddressRange readable;      // READFLASH
};

// The microcontroller's flash sits at the top of its 1 MiB address space: the code
// area up to 0xF7FFF, then the fixed area that holds the hardware version record.
inline constexpr uint32_t kMicrocontrollerSpace = 0x100000;
inline constexpr AddressRange kMicrocontrollerCode{0xE0000, 0xF7FFF};
inline constexpr AddressRange kFixedArea{0xF8000, 0xFFFFF};
inline constexpr uint32_t kFpgaFlashSize = 0x40000;
inline constexpr uint32_t kUsbConfigSize = 0x4000;

inline constexpr MemoryLayout kMemoryLayouts[kUpdateDeviceCount] = {
    {"uc", kMicrocontrollerSpace, kMicrocontrollerCode, {kMicrocontrollerCode.first, kFixedArea.last}},
    {"fpga", kFpgaFlashSize, {0, kFpgaFlashSize - 1}, {0, kFpgaFlashSize - 1}},
    {"usbconf", kUsbConfigSize, {0, kUsbConfigSize - 1}, {0, kUsbConfigSize - 1}},
};

inline const MemoryLayout& LayoutOf(UpdateDevice device) { return kMemoryLayouts[static_cast<int>(device)]; }

// The code image's record that the boot checks: the version record, and the 32-bit sum
// of the bytes from the start of the code area up to just before the sum's block.
inline constexpr uint32_t kVersionRecordAddress = 0xF7FE0;
inline constexpr uint32_t kVersionRecordSize = 10;
inline constexpr uint32_t kCodeSumAddress = 0xF7FF4;
inline constexpr AddressRange kCodeSumRange{0xE0000, 0xF7FEF};

class FlashMemory {
public:
    explicit FlashMemory(uint32_t size) : bytes_(size, 0xFF) {}

    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    void Erase(AddressRange range);
    bool IsBlank(AddressRange range) const;
    void Program(uint32_t first, std::span<const uint8_t> data);
    std::span<const uint8_t> Read(AddressRange range) const;
    std::span<uint8_t> Bytes() { return bytes_; }
    std::span<const uint8_t> Bytes() const { return bytes_; }

    // A file shorter than the memory fills its start; a longer one is cut. False when
    // the file cannot be read (the memory is left as it was).
    bool Load(const std::filesystem::path& file);
    // False with the reason in `why` when the file cannot be written.
    bool Save(const std::filesystem::path& file, std::string* why = nullptr) const;

private:
    std::vector<uint8_t> bytes_;
};

// The camera's three memories.
class CameraMemories {
public:
    CameraMemories();
    FlashMemory& Of(UpdateDevice device) { return memories_[static_cast<int>(device)]; }
    const FlashMemory& Of(UpdateDevice device) const { return memories_[static_cast<int>(device)]; }

    // The 32-bit sum and version record of the code image are both in place.
    bool CodeImageValid() const;
    // Major.minor of the code image's version record (major in the high byte).
    uint16_t CodeImageVersion() const;

    static std::filesystem::path FileOf(const std::filesystem::path& dir, int cameraIndex, UpdateDevice device);
    // Loads whichever files exist; false when an existing file cannot be read.
    bool LoadFrom(const std::filesystem::path& dir, int cameraIndex, std::string* why = nullptr);
    // Creates the folder when missing; false with the reason when a file cannot be written.
    bool SaveTo(const std::filesystem::path& dir, int cameraIndex, std::string* why = nullptr) const;

private:
    std::vector<FlashMemory> memories_;
};

// Writes a bootable code image (version record and sum) and a hardware version record,
// as a camera leaves the factory.
void WriteFactoryImage(CameraMemories& memories, int cameraIndex);

// Unsigned 32-bit sum of the bytes of `range`.
uint32_t ByteSum(std::span<const uint8_t> bytes, AddressRange range);

}  // namespace camsim
