// The live stream against the emulated camera, through the library loaded by name: the
// images are the camera's, the counts see faults with their error word, an unplugged
// camera ends the stream as "gone", and a stop with the queue full leaves no request.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/usblib/device/own_bus_key.h"
#include "tests/usblib/exports/library_host.h"
#include "tools/stream_core/emulation.h"
#include "tools/stream_core/live_stream.h"
#include "tools/stream_core/usb_library.h"

namespace {

uint16_t PatternPixel(uint64_t i, uint32_t m) { return static_cast<uint16_t>(((i + 3ull * m) & 0x0FFF) * 16); }

uint16_t Pixel(const std::vector<uint8_t>& image, std::size_t i) {
    return static_cast<uint16_t>(image[2 * i] | (image[2 * i + 1] << 8));
}

// The image number m of an image that follows the pattern (pixel 0 is 3m mod 4096), or -1.
int64_t PatternImageNumber(const std::vector<uint8_t>& image) {
    const uint32_t shift = Pixel(image, 0) / 16;
    for (std::size_t i = 0; i < image.size() / 2; ++i) {
        if (Pixel(image, i) != PatternPixel(i + shift, 0)) return -1;
    }
    return shift;
}

// Waits up to `seconds` (a bound against a hang, not a speed claim) for `done`.
template <typename Condition>
bool WaitFor(Condition done, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class LiveStreamTest : public ::testing::Test {
protected:
    void Open(const std::string& sim) {
        setenv("TZ3_USB_SIM", tz3test::OnOwnBus(sim).c_str(), 1);
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        ASSERT_TRUE(library_.Load()) << library_.Error();
        ASSERT_EQ(library_.Open_Cam(0, &handle_), 0u);
    }
    void TearDown() override {
        if (handle_ != nullptr) library_.Close_Cam(&handle_);
        library_.Unload();
    }

    tz3test::TempFolder folder_;
    tz3host::UsbLibrary library_;
    void* handle_ = nullptr;
};

TEST_F(LiveStreamTest, TheNewestImagesAreTheCamerasAndTheyKeepComing) {
    Open("timing=fast,image=64x48");
    EXPECT_TRUE(tz3host::CameraIsEmulated());
    tz3host::LiveStream stream(library_, handle_, 0, 64 * 48 * 2, 4);
    stream.Start();
    std::vector<uint8_t> shown(64 * 48 * 2);
    int64_t previous = -1;
    for (int take = 0; take < 5; ++take) {
        ASSERT_TRUE(WaitFor([&] { return stream.Images().TakeNewest(shown); }));
        const int64_t m = PatternImageNumber(shown);
        ASSERT_GE(m, 0) << "take " << take << ": not the camera's picture";
        EXPECT_NE(m, previous) << "a newer image each time";
        previous = m;
    }
    stream.Stop();
    const tz3host::StreamCounts counts = stream.Counts();
    EXPECT_GE(counts.imagesOk, 5u);
    EXPECT_EQ(counts.bytes, counts.imagesOk * 64 * 48 * 2);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.lastError, 0u);
    EXPECT_FALSE(counts.running);
}

struct FaultCase {
    const char* name;
    const char* sim;
    uint32_t lastError;
    bool failedCounted;
    bool gone;
};

class LiveStreamFaults : public LiveStreamTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LiveStreamFaults, CountsTheFailureWithItsWord) {
    const FaultCase c = GetParam();
    Open(c.sim);
    tz3host::LiveStream stream(library_, handle_, 0, 64 * 48 * 2, 4);
    stream.Start();
    ASSERT_TRUE(WaitFor([&] {
        const auto counts = stream.Counts();
        return counts.lastError != 0 && (!c.gone || !counts.running);
    })) << "last error "
        << std::hex << stream.Counts().lastError << std::dec << ", failed " << stream.Counts().failed << ", running "
        << stream.Counts().running;
    const tz3host::StreamCounts counts = stream.Counts();
    EXPECT_EQ(counts.lastError, c.lastError);
    EXPECT_EQ(counts.failed != 0, c.failedCounted);
    EXPECT_EQ(counts.cameraGone, c.gone);
    if (c.gone) {
        EXPECT_FALSE(counts.running) << "a gone camera ends the stream";
        stream.Start();
        EXPECT_FALSE(stream.Counts().running) << "and it does not start again on a gone camera";
    }
    stream.Stop();
}

INSTANTIATE_TEST_SUITE_P(Faults, LiveStreamFaults,
                         ::testing::Values(FaultCase{"CameraRefusesTheImageCommand",
                                                     "timing=fast,image=64x48,fault=0615@*:error=0x8000101F",
                                                     0x8000101Fu, true, false},
                                           // The image in flight fails: the camera has left the bus, and the
                                           // library no longer finds it.
                                           FaultCase{"CameraUnpluggedMidStream",
                                                     "timing=fast,image=64x48,reboot_ms=60000,fault=0615@6:unplug",
                                                     0x80312006u, true, true}),
                         [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

TEST_F(LiveStreamTest, ACameraThatFailsEveryImageIsNotAskedAsFastAsTheCpuCan) {
    Open("timing=fast,image=64x48,fault=0615@*:error=0x8000101F");
    tz3host::LiveStream stream(library_, handle_, 0, 64 * 48 * 2, 4);
    stream.Start();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stream.Stop();
    // A few a second after the first run of failures; without the pause, tens of thousands.
    EXPECT_GE(stream.Counts().failed, 4u);
    EXPECT_LT(stream.Counts().failed, 100u);
    EXPECT_FALSE(stream.Counts().cameraGone);
}

TEST_F(LiveStreamTest, AStopWithTheQueueFullLeavesNoRequestBehind) {
    // Large images keep every request of the queue waiting.
    Open("timing=fast,image=2048x2048");
    tz3host::LiveStream stream(library_, handle_, 0, 2048 * 2048 * 2, 8);
    stream.Start();
    uint32_t pending = 0;
    ASSERT_TRUE(WaitFor([&] { return library_.Get_Pending_Buffer(handle_, &pending) == 0 && pending >= 4; }))
        << "the queue did not fill";
    const auto before = std::chrono::steady_clock::now();
    stream.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(seconds, 5.0) << "the stop hangs";
    EXPECT_EQ(library_.Get_Pending_Buffer(handle_, &pending), 0u);
    EXPECT_EQ(pending, 0u);
    EXPECT_FALSE(stream.Counts().running);
    EXPECT_EQ(stream.Counts().failed, 0u) << "cancelled requests of a stop are no failures";
}

}  // namespace
