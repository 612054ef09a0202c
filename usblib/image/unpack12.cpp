#include "usblib/image/unpack12.h"

#if defined(__x86_64__) || defined(__i386__)
#define TZ3_UNPACK12_X86 1
#include <immintrin.h>
#endif

namespace tz3usb {
namespace {

inline void UnpackGroup(uint8_t* buffer, std::size_t group) {
    const uint8_t b0 = buffer[3 * group];
    const uint8_t b1 = buffer[3 * group + 1];
    const uint8_t b2 = buffer[3 * group + 2];
    uint8_t* out = buffer + 4 * group;
    out[0] = static_cast<uint8_t>(b0 << 4);
    out[1] = static_cast<uint8_t>((b1 << 4) | (b0 >> 4));
    out[2] = static_cast<uint8_t>(b1 & 0xF0);
    out[3] = b2;
}

// Groups [0, groups) from the highest down.
void UnpackGroupsScalar(uint8_t* buffer, std::size_t groups) {
    while (groups > 0) {
        --groups;
        UnpackGroup(buffer, groups);
    }
}

#ifdef TZ3_UNPACK12_X86
// Both vector variants place b0 b1 and b1 b2 of each group in two 16-bit lanes; the
// first pixel is then the lane shifted left by 4, the second the lane with its low
// nibble cleared. The 16-byte loads read up to 4 bytes beyond a chunk's 12 input bytes;
// those lie inside the buffer (its unpacked size is larger) and the shuffle ignores them.

__attribute__((target("ssse3"))) inline __m128i PixelsFromLanes128(__m128i lanes) {
    const __m128i firstMask = _mm_set1_epi32(0x0000FFFF);
    const __m128i secondMask = _mm_set1_epi32(static_cast<int>(0xFFF00000u));
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(lanes, 4), firstMask), _mm_and_si128(lanes, secondMask));
}

__attribute__((target("ssse3"))) void UnpackSsse3(uint8_t* buffer, std::size_t packedBytes) {
    std::size_t groups = packedBytes / 3;
    const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    // 4 groups per step; the loads stay inside the buffer once there are 4 groups.
    while (groups >= 4) {
        groups -= 4;
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + 3 * groups));
        const __m128i pixels = PixelsFromLanes128(_mm_shuffle_epi8(packed, spread));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer + 4 * groups), pixels);
    }
    UnpackGroupsScalar(buffer, groups);
}

__attribute__((target("avx2"))) void UnpackAvx2(uint8_t* buffer, std::size_t packedBytes) {
    std::size_t groups = packedBytes / 3;
    const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,
                                            0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    const __m256i firstMask = _mm256_set1_epi32(0x0000FFFF);
    const __m256i secondMask = _mm256_set1_epi32(static_cast<int>(0xFFF00000u));
    // 8 groups per step: two 12-byte halves, one per 128-bit lane, since the shuffle
    // does not cross lanes. The upper load ends 4 bytes past the step's input.
    while (groups >= 8) {
        groups -= 8;
        const uint8_t* in = buffer + 3 * groups;
        const __m256i packed = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
        const __m256i lanes = _mm256_shuffle_epi8(packed, spread);
        const __m256i pixels = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(lanes, 4), firstMask),
                                               _mm256_and_si256(lanes, secondMask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer + 4 * groups), pixels);
    }
    UnpackSsse3(buffer, groups * 3);
}
#endif

using UnpackFunction = void (*)(uint8_t*, std::size_t);

UnpackFunction FunctionOf(Unpack12Variant variant) {
    switch (variant) {
#ifdef TZ3_UNPACK12_X86
        case Unpack12Variant::Avx2:
            return UnpackAvx2;
        case Unpack12Variant::Ssse3:
            return UnpackSsse3;
#else
        case Unpack12Variant::Avx2:
        case Unpack12Variant::Ssse3:
            break;
#endif
        case Unpack12Variant::Scalar:
            break;
    }
    return [](uint8_t* buffer, std::size_t packedBytes) { UnpackGroupsScalar(buffer, packedBytes / 3); };
}

}  // namespace

bool Unpack12VariantSupported(Unpack12Variant variant) {
    switch (variant) {
        case Unpack12Variant::Scalar:
            return true;
#ifdef TZ3_UNPACK12_X86
        case Unpack12Variant::Ssse3:
            return __builtin_cpu_supports("ssse3");
        case Unpack12Variant::Avx2:
            return __builtin_cpu_supports("avx2");
#else
        case Unpack12Variant::Ssse3:
        case Unpack12Variant::Avx2:
            return false;
#endif
    }
    return false;
}

Unpack12Variant Unpack12BestVariant() {
    static const Unpack12Variant best = [] {
        if (Unpack12VariantSupported(Unpack12Variant::Avx2)) return Unpack12Variant::Avx2;
        if (Unpack12VariantSupported(Unpack12Variant::Ssse3)) return Unpack12Variant::Ssse3;
        return Unpack12Variant::Scalar;
    }();
    return best;
}

void Unpack12InPlaceWith(Unpack12Variant variant, uint8_t* buffer, std::size_t packedBytes) {
    if (buffer == nullptr) return;
    if (!Unpack12VariantSupported(variant)) variant = Unpack12Variant::Scalar;
    FunctionOf(variant)(buffer, packedBytes);
}

void Unpack12InPlace(uint8_t* buffer, std::size_t packedBytes) {
    static const UnpackFunction best = FunctionOf(Unpack12BestVariant());
    if (buffer != nullptr) best(buffer, packedBytes);
}

void UnpackPixels12InPlace(uint8_t* buffer, std::size_t pixels) {
    if (buffer == nullptr) return;
    const std::size_t pairs = pixels / 2;
    if (pixels % 2 != 0) {
        // The odd last pixel's group goes first: the pairs before it, unpacked from the
        // end, write only below it. Its bytes are read before its pixel overwrites them.
        const uint8_t b0 = buffer[3 * pairs];
        const uint8_t b1 = buffer[3 * pairs + 1];
        buffer[4 * pairs] = static_cast<uint8_t>(b0 << 4);
        buffer[4 * pairs + 1] = static_cast<uint8_t>((b1 << 4) | (b0 >> 4));
    }
    Unpack12InPlace(buffer, 3 * pairs);
}

}  // namespace tz3usb
