// Events: reset modes, the wait for the first of two, and waking every kind of waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"

TEST(Event, ResetModesAndWaitForTheFirstOfTwo) {
    using platform::Event;
    using platform::WaitResult;
    Event manual(Event::Reset::Manual);
    Event automatic(Event::Reset::Auto);
    EXPECT_EQ(manual.Wait(0), WaitResult::Timeout);
    manual.Set();
    automatic.Set();
    EXPECT_EQ(manual.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(manual.Wait(0), WaitResult::Signalled);  // stays set
    EXPECT_EQ(automatic.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(automatic.Wait(0), WaitResult::Timeout);  // consumed

    Event first(Event::Reset::Auto);
    Event second(Event::Reset::Auto);
    EXPECT_EQ(Event::WaitAny(first, second, 5), -1);
    first.Set();
    second.Set();
    EXPECT_EQ(Event::WaitAny(first, second, 0), 0);  // both set: the first wins
    EXPECT_EQ(Event::WaitAny(first, second, 0), 1);
    std::thread setter([&] { second.Set(); });
    EXPECT_EQ(Event::WaitAny(first, second), 1);
    setter.join();
}

// Each event wakes only its own waiters, so a wait for the first of two has to be found by
// a Set of either event; a lost wake-up leaves a thread below waiting for ever.
TEST(Event, EverySetReachesTheThreadWaitingForEitherOfTwo) {
    using platform::Event;
    constexpr int kRounds = 2000;
    Event ping[2] = {Event(Event::Reset::Auto), Event(Event::Reset::Auto)};
    Event pong(Event::Reset::Auto);
    std::vector<int> woken;
    std::thread waiter([&] {
        for (int i = 0; i < kRounds; ++i) {
            woken.push_back(Event::WaitAny(ping[0], ping[1]));
            pong.Set();
        }
    });
    std::vector<int> set;
    for (int i = 0; i < kRounds; ++i) {
        set.push_back((i / 3) % 2);
        ping[set.back()].Set();
        pong.Wait();
    }
    waiter.join();
    EXPECT_EQ(woken, set);
    EXPECT_FALSE(ping[0].IsSet());
    EXPECT_FALSE(ping[1].IsSet());
}

TEST(Event, ManualSetReleasesEveryKindOfWaiter) {
    using platform::Event;
    Event gate(Event::Reset::Manual);
    Event never(Event::Reset::Manual);
    std::atomic<int> waiting{0};
    std::vector<int> results(3, -2);
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] { ++waiting; results[0] = gate.Wait() == platform::WaitResult::Signalled ? 0 : -1; });
    waiters.emplace_back([&] { ++waiting; results[1] = Event::WaitAny(never, gate); });
    waiters.emplace_back([&] { ++waiting; results[2] = Event::WaitAny(gate, never); });
    while (waiting.load() < 3) std::this_thread::yield();
    gate.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(results, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(gate.IsSet());
}
