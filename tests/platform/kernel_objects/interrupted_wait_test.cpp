// The platform's waits in a host whose 1 ms interval timer interrupts them (SIGALRM
// without SA_RESTART): each keeps its deadline across the interruptions, ending about
// its time-out after it began, and a signal still ends it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/host_event.h"
#include "platform/library_thread.h"
#include "platform/named_mutex.h"
#include "platform/shared_memory.h"
#include "platform/thread_exit.h"
#include "tests/platform/kernel_objects/interrupting_timer.h"

namespace {

using platform::Event;
using platform::WaitResult;

constexpr uint32_t kTimeoutMs = 300;
// Far beyond the time-out: a wait still under way then never ends under the timer.
constexpr uint32_t kHangBoundMs = 10 * kTimeoutMs;
// The timer fires every millisecond; a busy machine delays some, never most.
constexpr int kFewestInterruptions = 20;
// The platform clock counts whole milliseconds: a wait may end within one of its time.
constexpr uint32_t kTickMs = 1;

// A wait that nothing ends but its time-out; true when it reported the time-out.
struct UnendedWait {
    const char* name;
    std::function<bool()> wait;
};

// A named mutex held by another thread for as long as the object lives.
class HeldElsewhere {
public:
    explicit HeldElsewhere(platform::NamedMutex& mutex)
        : holder_([&mutex, this] {
              const auto result = mutex.Lock(kTimeoutMs);
              locked_.set_value(result == platform::NamedMutex::LockResult::Acquired);
              release_.get_future().wait();
              mutex.Unlock();
          }) {}
    ~HeldElsewhere() {
        release_.set_value();
        holder_.join();
    }
    bool Held() { return locked_.get_future().get(); }

private:
    std::promise<bool> locked_;
    std::promise<void> release_;
    std::thread holder_;
};

TEST(InterruptedWait, EveryTimedWaitEndsAtItsTimeOut) {
    Event manual(Event::Reset::Manual);
    Event other(Event::Reset::Auto);
    auto hostEvent = platform::HostEvent::Create();
    ASSERT_NE(hostEvent, nullptr);
    // A host's own eventfd, made without EFD_NONBLOCK.
    const int hostFd = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(hostFd, 0);
    const std::string mutexName = "tz3test_interrupted_" + std::to_string(getpid());
    auto mutex = platform::NamedMutex::OpenOrCreate(mutexName);
    ASSERT_NE(mutex, nullptr);
    HeldElsewhere held(*mutex);
    ASSERT_TRUE(held.Held());
    // A library thread that stays until the end of the test.
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    platform::ThreadExitWatch watch;
    platform::LibraryThread staying([left] { left.wait(); }, &watch);

    const std::vector<UnendedWait> waits = {
        {"Event::Wait", [&] { return manual.Wait(kTimeoutMs) == WaitResult::Timeout; }},
        {"Event::WaitAny", [&] { return Event::WaitAny(manual, other, kTimeoutMs) == -1; }},
        {"HostEvent::Wait", [&] { return !hostEvent->Wait(kTimeoutMs); }},
        {"WaitHostEvent (blocking eventfd)",
         [&] { return !platform::WaitHostEvent(reinterpret_cast<void*>(static_cast<intptr_t>(hostFd)), kTimeoutMs); }},
        {"NamedMutex::Lock", [&] { return mutex->Lock(kTimeoutMs) == platform::NamedMutex::LockResult::Timeout; }},
        {"SystemClock().Sleep",
         [&] {
             platform::SystemClock().Sleep(kTimeoutMs);
             return true;
         }},
        {"ThreadExitWatch::WaitUntilGone", [&] { return !watch.WaitUntilGone(kTimeoutMs); }},
    };
    for (const UnendedWait& c : waits) {
        bool timedOut = false;
        const tz3test::InterruptedWait run = tz3test::RunInterrupted([&] { timedOut = c.wait(); }, kHangBoundMs);
        ASSERT_TRUE(run.timerRunning);
        EXPECT_TRUE(timedOut) << c.name;
        EXPECT_GE(run.elapsedMs + kTickMs, kTimeoutMs) << c.name << ": ended early";
        EXPECT_LT(run.elapsedMs, kHangBoundMs) << c.name << ": began its time-out afresh at each interruption";
        EXPECT_GE(run.interruptions, kFewestInterruptions) << c.name;
    }

    leave.set_value();
    platform::EndLibraryThread(staying, watch, platform::EndingAt::Close);
    close(hostFd);
    unlink(platform::SharedMemoryBlock::PathOf(mutexName).c_str());
}

// The library's own event, signalled by another thread a little later, wakes its waiter
// every time, and each wait takes the whole signal (the reset under way is interrupted
// as well).
TEST(InterruptedWait, HostEventSignalledMeanwhileIsSeenEveryTime) {
    constexpr int kTries = 200;
    auto event = platform::HostEvent::Create();
    ASSERT_NE(event, nullptr);
    int seen = 0;
    int leftOver = 0;
    const tz3test::InterruptedWait run = tz3test::RunInterrupted(
        [&] {
            for (int i = 0; i < kTries; ++i) {
                std::thread signaller([&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(500 + 100 * (i % 20)));
                    event->Signal();
                });
                seen += event->Wait(5000) ? 1 : 0;
                signaller.join();
                leftOver += event->Wait(0) ? 1 : 0;
            }
        },
        60000);
    ASSERT_TRUE(run.timerRunning);
    EXPECT_EQ(seen, kTries);
    EXPECT_EQ(leftOver, 0);
    EXPECT_GE(run.interruptions, kFewestInterruptions);
}

}  // namespace
