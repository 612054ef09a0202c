#pragma once
// The one clock every wait and time-out reads. Production code runs on the system's
// monotonic millisecond counter; tests install a VirtualClock so that waits of seconds
// (the 20-second open loop, the update's fixed pauses) cost no real time.
#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32 like a tick counter:
    // elapsed time is always the unsigned 32-bit difference of two readings.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t milliseconds) = 0;
};

// The system's monotonic clock; Sleep really sleeps.
Clock& SystemClock();

// The clock in force for this process (SystemClock unless a test installed another).
Clock& CurrentClock();
// Installs a clock for the process; nullptr goes back to the system clock.
void SetCurrentClock(Clock* clock);

inline uint32_t TickCount() { return CurrentClock().TickCount(); }
inline void Sleep(uint32_t milliseconds) { CurrentClock().Sleep(milliseconds); }
inline uint32_t ElapsedSince(uint32_t start) { return TickCount() - start; }

// Time that only moves when told: Sleep advances it at once, and every TickCount()
// reading may advance it by a fixed step so that a busy polling loop ends.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(uint32_t start = 0, uint32_t stepPerReading = 0)
        : now_(start), step_(stepPerReading) {}
    uint32_t TickCount() override { return now_.fetch_add(step_) + step_; }
    void Sleep(uint32_t milliseconds) override {
        now_.fetch_add(milliseconds);
        sleptTotal_.fetch_add(milliseconds);
    }
    void Advance(uint32_t milliseconds) { now_.fetch_add(milliseconds); }
    uint32_t Now() const { return now_.load(); }
    uint64_t SleptTotal() const { return sleptTotal_.load(); }
    void SetStepPerReading(uint32_t step) { step_ = step; }

private:
    std::atomic<uint32_t> now_;
    std::atomic<uint32_t> step_;
    std::atomic<uint64_t> sleptTotal_{0};
};

// Installs a clock for the lifetime of a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { SetCurrentClock(&clock); }
    ~ScopedClock() { SetCurrentClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
