#include <gtest/gtest.h>

#include "tests/usblib/device/sim_test_support.h"

namespace {

using simtest::OpenCamera;
using simtest::Telegram;
namespace code = protocol::code;

TEST(SimBus, AnswersCameraTypeOnTheControlPipes) {
    OpenCamera cam;
    ASSERT_TRUE(cam.opened);
    auto response = cam.Exchange(Telegram(code::GET_CAMERA_TYPE));
    ASSERT_EQ(response.size(), 13u);
    EXPECT_EQ(protocol::TelegramCode(response), 0x0190);
    EXPECT_TRUE(protocol::ChecksumValid(response));
    EXPECT_EQ(protocol::ReadU32(response.data() + 8), 1234567u);
}

}  // namespace
