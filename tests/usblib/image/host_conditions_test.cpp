// Hosts the library meets on Linux that a test program is not by itself: one with a 1 ms
// interval timer whose SIGALRM handler is installed without SA_RESTART (every wait is
// interrupted about once a millisecond), and a daemon that closed its standard input
// (descriptor 0 is free). Through the header's event helpers and the library's exports
// against the emulated camera.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/error_words.h"
#include "tests/platform/kernel_objects/descriptors.h"
#include "tests/platform/kernel_objects/interrupting_timer.h"
#include "tests/usblib/exports/library_host.h"
#include "tests/usblib/image/host_event.h"
#include "tests/usblib/image/image_test_support.h"

namespace imagetest {
namespace {

namespace usb = protocol::usb;
using tz3test::InterruptedWait;
using tz3test::LibraryHost;
using tz3test::RunInterrupted;

constexpr uint32_t kTimeoutMs = 300;
// Far beyond the time-out: a wait still under way then never ends under the timer.
constexpr uint32_t kHangBoundMs = 10 * kTimeoutMs;
constexpr int kFewestInterruptions = 20;
constexpr uint8_t kUntouchedByte = 0xA5;

TEST(HeaderEventUnderTimer, WaitNobodyEndsStopsAtItsTimeOut) {
    HostEventFd event;
    ASSERT_NE(event.get(), nullptr);
    int result = -1;
    const InterruptedWait run = RunInterrupted([&] { result = Tz3_Wait_Event(event.get(), kTimeoutMs); }, kHangBoundMs);
    ASSERT_TRUE(run.timerRunning);
    EXPECT_EQ(result, 0);
    EXPECT_GE(run.elapsedMs, kTimeoutMs) << "an interruption was taken for the time-out";
    EXPECT_LT(run.elapsedMs, kHangBoundMs) << "the time-out began afresh at each interruption";
    EXPECT_GE(run.interruptions, kFewestInterruptions);
}

// An image finished while the host waits must never be taken for a time-out.
TEST(HeaderEventUnderTimer, EventSignalledMeanwhileIsSeenEveryTime) {
    constexpr int kTries = 200;
    HostEventFd event;
    ASSERT_NE(event.get(), nullptr);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(event.get()));
    std::vector<int> results;
    const InterruptedWait run = RunInterrupted(
        [&] {
            for (int i = 0; i < kTries; ++i) {
                std::thread signaller([&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(500 + 100 * (i % 20)));
                    const uint64_t one = 1;
                    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
                });
                results.push_back(Tz3_Wait_Event(event.get(), 5000));
                signaller.join();
                // The wait took the whole signal.
                results.back() += 10 * Tz3_Wait_Event(event.get(), 0);
            }
        },
        60000);
    ASSERT_TRUE(run.timerRunning);
    EXPECT_EQ(results, std::vector<int>(kTries, 1));
    EXPECT_GE(run.interruptions, kFewestInterruptions);
}

// When the library's image time-out message came, on the steady clock (0: not yet).
std::atomic<int64_t> g_imageTimeOutAtMs{0};

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NoteImageTimeOut(const char* text) {
    if (std::strstr(text, "Get_Image_Queued: Timeout in read image queued") != nullptr) {
        g_imageTimeOutAtMs.store(SteadyMs());
    }
}

// The camera answers the image request late. The image time-out, not the answer, ends
// Get_Image_Queued, also while the host's timer interrupts its wait. The command
// time-out lies above the late answer, so that the image thread waits for it (a shorter
// one fails the request, and the image thread ends the wait with that failure before
// its time-out comes). The call returns only once the image thread has taken the cancel,
// after the late answer: the moment of the time-out is its error message's.
TEST(GetImageQueuedUnderTimer, FailsAtTheImageTimeOutNotAtTheLateAnswer) {
    constexpr int64_t kSlowAnswerMs = 3000;
    constexpr uint32_t kImageTimeoutMs = 1000;
    constexpr uint32_t kBytes = 64 * 48 * 2;
    const std::string sim = "timing=fast,image=64x48,fault=0615@1:slow=" + std::to_string(kSlowAnswerMs);
    LibraryHost host(sim.c_str());
    ASSERT_TRUE(host.Loaded());
    void* handle = nullptr;
    ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
    const std::array<uint32_t, 3> times{5000, kImageTimeoutMs, 5000};
    ASSERT_EQ(host.api.Set_Timeouts(handle, times.data(), sizeof times), 0u);
    g_imageTimeOutAtMs.store(0);
    ASSERT_EQ(host.api.Enable_Error_Messages(0x1 | 0x4, NoteImageTimeOut), 0u);
    std::vector<uint8_t> buffer(kBytes, kUntouchedByte);
    uint32_t result = 0;
    int64_t startedAtMs = 0;
    const InterruptedWait run = RunInterrupted(
        [&] {
            startedAtMs = SteadyMs();
            result = host.api.Get_Image_Queued(handle, 0, 0, 0, 0, 0, buffer.data(), kBytes);
        },
        4 * kSlowAnswerMs);
    host.api.Enable_Error_Messages(0, nullptr);
    ASSERT_TRUE(run.timerRunning);
    EXPECT_EQ(result, usb::kImageQueueTimeout) << "the late image was waited for and taken";
    ASSERT_NE(g_imageTimeOutAtMs.load(), 0);
    const int64_t timedOutAfterMs = g_imageTimeOutAtMs.load() - startedAtMs;
    // The library's clock counts whole milliseconds.
    EXPECT_GE(timedOutAfterMs + 1, kImageTimeoutMs);
    EXPECT_LT(timedOutAfterMs, 2 * kImageTimeoutMs) << "the time-out began afresh at each interruption";
    EXPECT_LT(run.elapsedMs, 4 * kSlowAnswerMs);
    EXPECT_GE(run.interruptions, kFewestInterruptions);
    EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
}

TEST(StandardInputClosed, HeaderEventIsNoStandardDescriptorAndClosedOnExec) {
    const tz3test::StandardInputClosed daemon;
    ASSERT_TRUE(daemon.Free());
    HostEventFd event;
    ASSERT_NE(event.get(), nullptr);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(event.get()));
    EXPECT_GT(fd, 2);
    EXPECT_TRUE(daemon.Free());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(Tz3_Wait_Event(event.get(), 0), 0);
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(Tz3_Wait_Event(event.get(), 1000), 1);
    EXPECT_EQ(Tz3_Wait_Event(event.get(), 0), 0);
}

// A daemon gets its images, and a program it starts inherits none of the library's
// descriptors. Without a settings file and a log nothing else of the library's takes
// descriptor 0 before the camera's event is made; with them, the log file is one of the
// descriptors that must not be inherited.
TEST(StandardInputClosed, GetImageQueuedDeliversAndNoDescriptorIsInherited) {
    constexpr uint32_t kBytes = 64 * 48 * 2;
    for (const bool withLog : {false, true}) {
        const tz3test::StandardInputClosed daemon;
        ASSERT_TRUE(daemon.Free());
        const std::set<int> before = tz3test::OpenDescriptors();
        LibraryHost host("timing=fast,image=64x48", withLog ? LibraryHost::kLogEverything : "", withLog);
        ASSERT_TRUE(host.Loaded());
        void* handle = nullptr;
        ASSERT_EQ(host.api.Open_Cam(0, &handle), 0u);
        for (uint32_t m = 0; m < 2; ++m) {
            std::vector<uint8_t> buffer(kBytes, kUntouchedByte);
            ASSERT_EQ(host.api.Get_Image_Queued(handle, 0, 0, 0, 0, 0, buffer.data(), kBytes), 0u)
                << "image " << m << (withLog ? " with" : " without") << " log";
            EXPECT_EQ(buffer[0] | buffer[1] << 8, ((3 * m) & 0xFFF) * 16) << "image " << m;
            EXPECT_EQ(FirstDifference(buffer.data(), UnpackedImage(m, kBytes)), -1) << "image " << m;
        }
        EXPECT_EQ(tz3test::NewWithoutCloseOnExec(before), std::set<int>{}) << (withLog ? "with" : "without") << " log";
        EXPECT_EQ(host.api.Close_Cam(&handle), 0u);
    }
}

}  // namespace
}  // namespace imagetest
