// Fault injection through the emulated bus: each kind, and how rules count telegrams.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/event.h"
#include "protocol/error_words.h"
#include "tests/usblib/device/sim_test_support.h"

namespace {

using simtest::ErrorWordOf;
using simtest::Exchange;
using simtest::OpenCamera;
using simtest::RangeTelegram;
using simtest::Telegram;
namespace code = protocol::code;
namespace fw = protocol::firmware;

// Builds settings from "reboot_ms=100,fault=" plus the given rules. A parse failure is reported
// with the rule text, and default settings are returned so the test still runs. In the tests below
// a rule reads code@n:kind; for example "0110@2" acts on the second telegram with code 0110 that
// the camera receives.
camsim::Settings WithFaults(const char* rules) {
    auto settings = camsim::ParseSettings(std::string("reboot_ms=100,fault=") + rules);
    EXPECT_TRUE(settings) << rules;
    return settings.value_or(camsim::Settings{});
}

std::vector<uint8_t> CameraType() { return Telegram(code::GET_CAMERA_TYPE); }

// Rule 0110@2 leaves the first camera-type request alone, answers the second with 0x80031058 and
// answers the third normally again. Rule 0c03@1 refuses the first open with 0x80001055.
TEST(Faults, ErrorAnswersWithTheWordAndCarriesNothingOut) {
    OpenCamera cam(WithFaults("0110@2:error=0x80031058;0c03@1:error=0x80001055"));
    EXPECT_EQ(ErrorWordOf(cam.Exchange(CameraType())), 0u);
    const auto faulty = cam.Exchange(CameraType());
    // The error answer is 9 bytes: a 4-byte header, the 4-byte error word that ErrorWordOf reads
    // from offset 4, and a checksum byte. Its code is 0x01D0, where a normal camera-type answer
    // has 0x0190.
    ASSERT_EQ(faulty.size(), 9u);
    EXPECT_EQ(protocol::TelegramCode(faulty), 0x01D0);
    EXPECT_TRUE(protocol::ChecksumValid(faulty));
    EXPECT_EQ(ErrorWordOf(faulty), 0x80031058u);
    EXPECT_EQ(ErrorWordOf(cam.Exchange(CameraType())), 0u);

    EXPECT_EQ(ErrorWordOf(cam.Exchange(RangeTelegram(code::OPENGREXO, 0, 0))), 0x80001055u);
    // The second open succeeds, so an error fault stops the command from taking effect. The drop
    // test below shows the opposite.
    EXPECT_EQ(ErrorWordOf(cam.Exchange(RangeTelegram(code::OPENGREXO, 0, 0))), 0u) << "the refused open did not open";
}

TEST(Faults, DropLosesTheAnswerOfACommandCarriedOut) {
    OpenCamera cam(WithFaults("0c03@1:drop"));
    // The 30 ms time-out keeps the empty wait short. The open is still carried out even though its
    // answer is lost.
    EXPECT_TRUE(cam.Exchange(RangeTelegram(code::OPENGREXO, 0, 0), 30).empty());
    // The repeated open meets the camera already open, which shows the dropped command took
    // effect.
    EXPECT_EQ(ErrorWordOf(cam.Exchange(RangeTelegram(code::OPENGREXO, 0, 0))), fw::kAlreadyOpen);
}

TEST(Faults, BadSumSpoilsOnlyTheChecksum) {
    OpenCamera cam(WithFaults("0110@1:badsum"));
    const auto spoilt = cam.Exchange(CameraType());
    // Apart from the checksum the answer is intact: normal length and code, and 1234567 at offset
    // 8.
    ASSERT_EQ(spoilt.size(), 13u);
    EXPECT_EQ(protocol::TelegramCode(spoilt), 0x0190);
    EXPECT_FALSE(protocol::ChecksumValid(spoilt));
    EXPECT_EQ(protocol::ReadU32(spoilt.data() + 8), 1234567u);
    // Rule @1 spoils only the first matching telegram, so the next answer has a valid checksum
    // again.
    EXPECT_TRUE(protocol::ChecksumValid(cam.Exchange(CameraType())));
}

TEST(Faults, SlowAnswersLate) {
    OpenCamera cam(WithFaults("0110@1:slow=1000"));
    // Nothing can come before the second has passed; then the answer is there.
    EXPECT_TRUE(cam.Exchange(CameraType(), 20).empty());
    // The answer was written before this read, so it waits up to 10 s for the delayed answer on
    // the control-in pipe.
    const auto late = cam.Read(10000);
    ASSERT_EQ(late.size(), 13u);
    EXPECT_TRUE(protocol::ChecksumValid(late));
}

TEST(Faults, DroppedRebootAnswerStillRestartsTheCamera) {
    platform::VirtualClock clock;
    platform::ScopedClock useClock(clock);
    OpenCamera cam(WithFaults("1704@1:drop"));
    // A dropped REBOOT answer gives an empty read after 30 ms.
    EXPECT_TRUE(cam.Exchange(Telegram(code::REBOOT), 30).empty());
    // With no answer to fetch, the camera restarts on its own a moment later.
    for (int i = 0; i < 500 && cam.device.DeviceCount() != 0; ++i) platform::SystemClock().Sleep(10);
    EXPECT_EQ(cam.device.DeviceCount(), 0);
    EXPECT_FALSE(cam.device.Driver()->IsPresent());
}

TEST(Faults, UnplugTakesTheCameraOffTheBusUntilItsRestartTimeHasPassed) {
    platform::VirtualClock clock(7);
    platform::ScopedClock useClock(clock);
    OpenCamera cam(WithFaults("0110@1:unplug"));
    simtest::PendingRead pending;
    ASSERT_TRUE(pending.Submit(cam.device));

    EXPECT_TRUE(cam.Write(CameraType()));
    // The read pending on 0x81 from before the write ends with NoDevice once the camera unplugs.
    EXPECT_EQ(pending.Status(), usbdev::TransferStatus::NoDevice);
    EXPECT_EQ(cam.device.DeviceCount(), 0);
    // The 100 ms is the reboot_ms from WithFaults; after it passes, the camera can be opened and
    // answers with a full 13-byte telegram.
    clock.Advance(100);
    ASSERT_TRUE(cam.device.Open(0));
    EXPECT_EQ(cam.Exchange(CameraType()).size(), 13u);
}

// 0110@2:drop drops each camera's own second camera-type request. 3216@* errors every matching
// telegram.
TEST(Faults, RuleCountsPerCameraAcrossRestartsAndStarMeansEvery) {
    platform::VirtualClock clock;
    platform::ScopedClock useClock(clock);
    auto settings = WithFaults("0110@2:drop;3216@*:error=0x80001020");
    // Set after parsing, so that one bus carries cameras 0 and 1.
    settings.cameras = 2;
    usbdev::sim::EmulatedBus bus(settings);
    usbdev::UsbDeviceObject first(bus);
    usbdev::UsbDeviceObject second(bus);
    ASSERT_TRUE(first.Open(0));
    ASSERT_TRUE(second.Open(1));
    EXPECT_EQ(Exchange(first, CameraType()).size(), 13u);
    EXPECT_EQ(Exchange(second, CameraType()).size(), 13u) << "camera 1 counts its own telegrams";
    // Camera 0 restarts; its count goes on.
    EXPECT_EQ(Exchange(first, Telegram(code::REBOOT)).size(), 5u);
    clock.Advance(100);
    ASSERT_TRUE(first.Open(0));
    // Camera 0's second camera-type request is dropped: its count carried over the restart and did
    // not start again.
    EXPECT_TRUE(Exchange(first, CameraType(), 30).empty());
    EXPECT_EQ(Exchange(first, CameraType()).size(), 13u);
    // Camera 1 reaches its own second request only now, so it is dropped here.
    EXPECT_TRUE(Exchange(second, CameraType(), 30).empty());
    // Every GET_CL_BAUDRATE gets the error word, not just one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ErrorWordOf(Exchange(second, Telegram(code::GET_CL_BAUDRATE))), 0x80001020u);
}

}  // namespace
