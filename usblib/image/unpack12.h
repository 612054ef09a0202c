#pragma once
// 12-bit packed image data: the camera sends 3 bytes for every 2 pixels. Bytes b0, b1,
// b2 become two little-endian 16-bit pixels holding a 12-bit value shifted left by 4:
// (b0 | (b1 & 0x0F) << 8) << 4 and b2 << 8 | (b1 & 0xF0). Group k of 3 bytes becomes
// the 4 bytes at offset 4k, so the buffer is unpacked in place from its end towards
// its start (no group's output reaches a group that is still to be read).
#include <cstddef>
#include <cstdint>

namespace tz3usb {

// The unpacked size of `packedBytes` packed bytes: 4 bytes per whole 3-byte group.
// A trailing partial group (1 or 2 bytes) holds no whole pixel pair and is left as is.
inline std::size_t Unpacked12Size(std::size_t packedBytes) { return packedBytes / 3 * 4; }

// Unpacks in place. `buffer` holds `packedBytes` packed bytes at its start and has room
// for Unpacked12Size(packedBytes) bytes. Uses the fastest variant the CPU offers.
void Unpack12InPlace(uint8_t* buffer, std::size_t packedBytes);

// The packed bytes of an image of `pixels` pixels: 3 per pixel pair, an odd last pixel
// taking a whole group of its own (its second half is padding).
inline std::size_t Packed12Size(std::size_t pixels) { return (pixels + 1) / 2 * 3; }

// Unpacks a whole packed image of `pixels` pixels in place into 2 × `pixels` bytes; the
// padding of an odd last pixel is dropped. `buffer` has room for the larger of the two.
void UnpackPixels12InPlace(uint8_t* buffer, std::size_t pixels);

// The variants, for tests and benchmarks. The scalar one is the reference; the vector
// ones exist only when the CPU supports them (see Unpack12VariantSupported) and give
// bit-identical results on every length.
enum class Unpack12Variant { Scalar, Ssse3, Avx2 };
bool Unpack12VariantSupported(Unpack12Variant variant);
void Unpack12InPlaceWith(Unpack12Variant variant, uint8_t* buffer, std::size_t packedBytes);
// The variant that Unpack12InPlace uses on this CPU.
Unpack12Variant Unpack12BestVariant();

}  // namespace tz3usb
