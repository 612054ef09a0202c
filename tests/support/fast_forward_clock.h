#pragma once
// Real time plus whatever the program has slept: the programmer's fixed waits cost no
// real time, while its open loops still give a restarting emulated camera real time.
#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace tz3test {

class FastForwardClock final : public platform::Clock {
public:
    uint32_t TickCount() override { return platform::SystemClock().TickCount() + offset_.load(); }
    void Sleep(uint32_t milliseconds) override {
        offset_ += milliseconds;
        slept_ += milliseconds;
    }
    uint64_t Slept() const { return slept_.load(); }

private:
    std::atomic<uint32_t> offset_{0};
    std::atomic<uint64_t> slept_{0};
};

}  // namespace tz3test
