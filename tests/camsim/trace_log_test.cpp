#include <gtest/gtest.h>

#include <vector>

#include "camsim/trace_log.h"
#include "protocol/telegram.h"

namespace {

std::vector<uint8_t> Range(uint16_t code, uint16_t size, uint32_t first, uint32_t last) {
    std::vector<uint8_t> t(size, 0);
    protocol::WriteU16(t.data(), code);
    protocol::WriteU16(t.data() + 2, size);
    if (size >= 12) {
        protocol::WriteU32(t.data() + 4, first);
        protocol::WriteU32(t.data() + 8, last);
    }
    return t;
}

TEST(TraceLine, AddressesOnlyForUpdateCommandsOfRangeSize) {
    struct Case {
        int camera;
        std::vector<uint8_t> telegram;
        const char* line;
    };
    const Case cases[] = {
        {0, Range(0x1103, 269, 0xE0000, 0xE00FF), "0 1103 269 000e0000 000e00ff"},
        {2, Range(0x0003, 13, 0, 0), "2 0003 13 00000000 00000000"},
        {0, Range(0x1403, 13, 0xF8000, 0xF8011), "0 1403 13 000f8000 000f8011"},
        {1, Range(0x0110, 5, 0, 0), "1 0110 5"},
        {0, Range(0x1704, 5, 0, 0), "0 1704 5"},
        {0, Range(0x3516, 12, 0, 0), "0 3516 12"},
        {0, Range(0x0303, 12, 0, 0), "0 0303 12"},
        {13, Range(0xabcd, 7, 0, 0), "13 abcd 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(camsim::FormatTraceLine(c.camera, c.telegram), c.line);
}

}  // namespace
