// Which devices count as cameras and in which order they are numbered.
#include <gtest/gtest.h>

#include "usblib/device/backends/libusb/bus_location.h"
#include "usblib/device/backends/camera_ids.h"

namespace usbdev {
namespace {

struct IdListCase {
    const char* text;
    std::vector<UsbId> expected;  // empty: refused
    friend void PrintTo(const IdListCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class UsbIdListTest : public ::testing::TestWithParam<IdListCase> {};

TEST_P(UsbIdListTest, ParsesOrRefuses) {
    std::string error;
    const auto ids = ParseUsbIds(GetParam().text, &error);
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(ids.has_value());
        EXPECT_NE(error.find("TZ3_USB_IDS"), std::string::npos) << error;
    } else {
        ASSERT_TRUE(ids.has_value()) << error;
        EXPECT_EQ(*ids, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, UsbIdListTest,
    ::testing::Values(IdListCase{"04b4:1004", {{0x04b4, 0x1004}}},
                      IdListCase{"04B4:00f1, 1209:1", {{0x04b4, 0x00f1}, {0x1209, 0x0001}}},
                      IdListCase{"", {}}, IdListCase{"04b4", {}}, IdListCase{"04b4:", {}},
                      IdListCase{"04b4:10041", {}}, IdListCase{"04b4:1004,", {}}, IdListCase{"x4b4:1004", {}},
                      IdListCase{"04b4;1004", {}}));

TEST(CameraIdsTest, EnvironmentOverridesTheBuildAndABadValueFindsNoCamera) {
    ASSERT_EQ(unsetenv(kUsbIdsVariable), 0);
    EXPECT_EQ(CameraIdsFromEnvironment(), std::vector<UsbId>{BuildTimeCameraId()});

    ASSERT_EQ(setenv(kUsbIdsVariable, "abcd:0123", 1), 0);
    EXPECT_EQ(CameraIdsFromEnvironment(), (std::vector<UsbId>{{0xabcd, 0x0123}}));

    ASSERT_EQ(setenv(kUsbIdsVariable, "camera", 1), 0);
    std::string error;
    EXPECT_TRUE(CameraIdsFromEnvironment(&error).empty());
    EXPECT_FALSE(error.empty());
    unsetenv(kUsbIdsVariable);
}

TEST(BusLocationTest, OrdersByBusThenPortChainAndPrintsTheKernelName) {
    const BusLocation hubPort{1, {2, 4}};
    const BusLocation rootPort3{1, {3}};
    const BusLocation rootPort2{1, {2}};
    const BusLocation otherBus{2, {1}};
    EXPECT_LT(rootPort2, hubPort);  // the hub on port 2 comes before port 3
    EXPECT_LT(hubPort, rootPort3);
    EXPECT_LT(rootPort3, otherBus);
    EXPECT_EQ(hubPort.Text(), "1-2.4");
    EXPECT_EQ(otherBus.Text(), "2-1");
    EXPECT_EQ(BusLocation{}.Text(), "0-0");
}

}  // namespace
}  // namespace usbdev
