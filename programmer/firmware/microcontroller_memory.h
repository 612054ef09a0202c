#pragma once
// The Orvik microcontroller's memory as an update sees it: where its image starts in the
// staging area and the camera, where the image keeps its version record and code sum,
// how far the update programs, and the fixed area above with the hardware version
// record. The programmer prepares and reads images by it; the packet generator builds
// the stand-in packet by it.
#include <cstdint>

namespace vrdmon {

// The image spans 0xE0000 .. 0xFFFFF; the update programs up to 0xF7FFF.
inline constexpr uint32_t kOrvikImageFirst = 0xE0000;
inline constexpr uint32_t kOrvikImageLength = 0x20000;
inline constexpr uint32_t kOrvikLastProgrammed = 0xF7FFF;
// The image's version record, and the 32-bit sum of its bytes from the first address
// to kOrvikSumLast, which the image carries at kOrvikSumAddress.
inline constexpr uint32_t kOrvikRecordAddress = 0xF7FE0;
inline constexpr uint32_t kOrvikSumFirst = kOrvikImageFirst;
inline constexpr uint32_t kOrvikSumLast = 0xF7FEF;
inline constexpr uint32_t kOrvikSumAddress = 0xF7FF4;
// The programmed range never ends below the code sum.
inline constexpr uint32_t kOrvikLowestLast = 0xF7FF7;
// The fixed area, above what the update programs: the hardware version record at its
// start, the vector table at the top of the image.
inline constexpr uint32_t kHardwareVersionAddress = 0xF8000;
inline constexpr uint32_t kOrvikVectorTable = 0xFFE00;

}  // namespace vrdmon
