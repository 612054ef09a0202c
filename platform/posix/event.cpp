#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// One lock and condition for all events of the process: a wait for the first of
// two events then needs no registration with each event, and events are rare
// enough (a few per image block) that spurious wake-ups cost nothing measurable.
std::mutex& EventLock() {
    static std::mutex lock;
    return lock;
}
std::condition_variable& EventSignal() {
    static std::condition_variable signal;
    return signal;
}

}  // namespace

struct Event::State {
    Reset mode;
    bool signalled;
};

Event::Event(Reset mode, bool initiallySignalled) : state_(new State{mode, initiallySignalled}) {}
Event::~Event() = default;

void Event::Set() {
    {
        std::lock_guard<std::mutex> guard(EventLock());
        state_->signalled = true;
    }
    EventSignal().notify_all();
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> guard(EventLock());
    state_->signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> guard(EventLock());
    return state_->signalled;
}

bool Event::TryConsumeLocked() {
    if (!state_->signalled) return false;
    if (state_->mode == Reset::Auto) state_->signalled = false;
    return true;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    auto ready = [this] { return state_->signalled; };
    if (timeoutMs == kWaitInfinite) {
        EventSignal().wait(lock, ready);
    } else if (!EventSignal().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return WaitResult::Timeout;
    }
    TryConsumeLocked();
    return WaitResult::Signalled;
}

int Event::WaitAny(Event& first, Event& second, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    auto ready = [&] { return first.state_->signalled || second.state_->signalled; };
    if (timeoutMs == kWaitInfinite) {
        EventSignal().wait(lock, ready);
    } else if (!EventSignal().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return -1;
    }
    if (first.TryConsumeLocked()) return 0;
    second.TryConsumeLocked();
    return 1;
}

}  // namespace platform
