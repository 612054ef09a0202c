#include "usblib/image/unpack12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace tz3usb {
namespace {

// Packs 12-bit values the way the camera does: p0 bits 0-7; p0 bits 8-11 and p1 bits
// 0-3; p1 bits 4-11. Written independently of the unpacking it checks.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> packed;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        packed.push_back(static_cast<uint8_t>(values[i]));
        packed.push_back(static_cast<uint8_t>(((values[i] >> 8) & 0x0F) | ((values[i + 1] & 0x0F) << 4)));
        packed.push_back(static_cast<uint8_t>(values[i + 1] >> 4));
    }
    return packed;
}

uint16_t PixelAt(const std::vector<uint8_t>& buffer, std::size_t pixel) {
    return static_cast<uint16_t>(buffer[2 * pixel] | (buffer[2 * pixel + 1] << 8));
}

std::vector<Unpack12Variant> SupportedVectorVariants() {
    std::vector<Unpack12Variant> variants;
    for (Unpack12Variant v : {Unpack12Variant::Ssse3, Unpack12Variant::Avx2}) {
        if (Unpack12VariantSupported(v)) variants.push_back(v);
    }
    return variants;
}

TEST(Unpack12, CameraBytesBecomeTwoPixelsShiftedLeftByFour) {
    for (Unpack12Variant variant : {Unpack12Variant::Scalar, Unpack12Variant::Ssse3, Unpack12Variant::Avx2}) {
        if (!Unpack12VariantSupported(variant)) continue;
        std::vector<uint8_t> buffer{0x21, 0x43, 0x65, 0xAA};
        Unpack12InPlaceWith(variant, buffer.data(), 3);
        EXPECT_EQ(PixelAt(buffer, 0), 0x3210) << static_cast<int>(variant);
        EXPECT_EQ(PixelAt(buffer, 1), 0x6540) << static_cast<int>(variant);
    }
}

TEST(Unpack12, InPlaceFromTheEndRestoresEveryValue) {
    // Enough groups that every vector path and its scalar tail run.
    std::vector<uint16_t> values(2 * 203);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>((i * 37 + 5) & 0x0FFF);
    for (Unpack12Variant variant : {Unpack12Variant::Scalar, Unpack12Variant::Ssse3, Unpack12Variant::Avx2}) {
        if (!Unpack12VariantSupported(variant)) continue;
        std::vector<uint8_t> buffer = Pack(values);
        const std::size_t packed = buffer.size();
        buffer.resize(Unpacked12Size(packed));
        Unpack12InPlaceWith(variant, buffer.data(), packed);
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(PixelAt(buffer, i), values[i] << 4) << "variant " << static_cast<int>(variant) << " pixel " << i;
        }
    }
}

// Every length from 0 to 200 groups plus partial groups of 1 and 2 bytes, random
// bytes: the vector variants equal the scalar reference byte for byte, including the
// bytes beyond the unpacked size, which none may touch.
TEST(Unpack12, VectorVariantsEqualScalarOnEveryLength) {
    const std::vector<Unpack12Variant> variants = SupportedVectorVariants();
    if (variants.empty()) GTEST_SKIP() << "no vector unit on this CPU";
    std::mt19937 random(12);
    constexpr std::size_t kGuard = 64;
    for (std::size_t packed = 0; packed <= 3 * 200 + 2; ++packed) {
        std::vector<uint8_t> input(Unpacked12Size(packed) + (packed % 3) + kGuard);
        for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> reference = input;
        Unpack12InPlaceWith(Unpack12Variant::Scalar, reference.data(), packed);
        for (Unpack12Variant variant : variants) {
            std::vector<uint8_t> output = input;
            Unpack12InPlaceWith(variant, output.data(), packed);
            ASSERT_EQ(output, reference) << "variant " << static_cast<int>(variant) << " packed bytes " << packed;
        }
    }
}

TEST(Unpack12, DispatcherUsesTheBestVariantTheCpuHas) {
    const Unpack12Variant best = Unpack12BestVariant();
    EXPECT_TRUE(Unpack12VariantSupported(best));
    if (Unpack12VariantSupported(Unpack12Variant::Avx2)) {
        EXPECT_EQ(best, Unpack12Variant::Avx2);
    }
    std::vector<uint8_t> buffer{0x21, 0x43, 0x65, 0x00};
    Unpack12InPlace(buffer.data(), 3);
    EXPECT_EQ(PixelAt(buffer, 0), 0x3210);
    EXPECT_EQ(PixelAt(buffer, 1), 0x6540);
}

}  // namespace
}  // namespace tz3usb
