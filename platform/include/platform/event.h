#pragma once
// Kernel-style events: manual reset (stay signalled until Reset) or auto reset (a
// successful wait consumes the signal), with time-outs and a wait for the first of two.
// A Set wakes only the threads that wait for that event.
#include <cstdint>
#include <memory>

namespace platform {

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, Timeout };

class Event {
public:
    enum class Reset { Manual, Auto };
    explicit Event(Reset mode, bool initiallySignalled = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void ResetEvent();
    bool IsSet() const;
    // Waits in real time (the library's waits are on the real bus, never virtual).
    WaitResult Wait(uint32_t timeoutMs = kWaitInfinite);

    // Waits until `first` or `second` is signalled. Returns 0 or 1 for the event
    // that ended the wait (the first wins when both are signalled), -1 on time-out.
    static int WaitAny(Event& first, Event& second, uint32_t timeoutMs = kWaitInfinite);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
