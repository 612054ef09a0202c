#include "platform/clock.h"

#include <chrono>
#include <new>
#include <thread>

namespace platform {
namespace {

// The standard library's steady clock: monotonic on every system (on Windows it reads the
// performance counter, which does not jump with the wall clock either).
class MonotonicClock final : public Clock {
public:
    uint32_t TickCount() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& SystemClock() {
    // Built in place and never destroyed: library threads may read it while the exit
    // handlers run, and nothing is left on the heap when the library is unloaded.
    alignas(MonotonicClock) static unsigned char storage[sizeof(MonotonicClock)];
    static MonotonicClock* const clock = new (storage) MonotonicClock;
    return *clock;
}

Clock& CurrentClock() {
    Clock* clock = g_current.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void SetCurrentClock(Clock* clock) { g_current.store(clock, std::memory_order_release); }

}  // namespace platform
