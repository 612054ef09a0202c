#include "platform/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct WrapCase {
    const char* name;
    uint32_t start;
    uint32_t step;
    uint32_t sleep;
};

class VirtualClockTest : public ::testing::TestWithParam<WrapCase> {};

// Elapsed time is the unsigned difference of two readings, also across the wrap.
TEST_P(VirtualClockTest, ElapsedSurvivesTheWrap) {
    const WrapCase& c = GetParam();
    VirtualClock clock(c.start, c.step);
    ScopedClock scoped(clock);
    const uint32_t start = TickCount();
    Sleep(c.sleep);
    EXPECT_EQ(ElapsedSince(start), c.sleep + c.step);
    EXPECT_EQ(clock.SleptTotal(), c.sleep);
}

INSTANTIATE_TEST_SUITE_P(Starts, VirtualClockTest,
                         ::testing::Values(WrapCase{"FromZero", 0, 0, 20000}, WrapCase{"FromLastTick", 0xFFFFFFFFu, 0, 20000},
                                           WrapCase{"StepAcrossWrap", 0xFFFFFFF0u, 5, 0x20},
                                           WrapCase{"OpenLimitAcrossWrap", 0xFFFFB1E0u, 1, 20000}),
                         [](const ::testing::TestParamInfo<WrapCase>& row) { return std::string(row.param.name); });

TEST(ScopedClockTest, InstallsForItsScopeOnly) {
    VirtualClock clock(0xFFFFFF00u);
    {
        ScopedClock scoped(clock);
        EXPECT_EQ(&CurrentClock(), &clock);
        EXPECT_EQ(TickCount(), 0xFFFFFF00u);
    }
    EXPECT_EQ(&CurrentClock(), &SystemClock());
}

}  // namespace
}  // namespace platform
