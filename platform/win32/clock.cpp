#include "platform/clock.h"

#include <windows.h>

#include <new>

namespace platform {
namespace {

class TickCountClock final : public Clock {
public:
    uint32_t TickCount() override { return static_cast<uint32_t>(GetTickCount64()); }
    void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& SystemClock() {
    // Built in place and never destroyed: library threads may read it while the exit
    // handlers run, and nothing is left on the heap when the library is unloaded.
    alignas(TickCountClock) static unsigned char storage[sizeof(TickCountClock)];
    static TickCountClock* const clock = new (storage) TickCountClock;
    return *clock;
}

Clock& CurrentClock() {
    Clock* clock = g_current.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void SetCurrentClock(Clock* clock) { g_current.store(clock, std::memory_order_release); }

}  // namespace platform
