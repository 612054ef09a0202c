#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A thread inside WaitAny: registered with both events, woken by a Set of either.
struct AnyWaiter {
    std::mutex lock;
    std::condition_variable wake;
    bool woken = false;

    void Wake() {
        {
            std::lock_guard<std::mutex> guard(lock);
            woken = true;
        }
        wake.notify_one();
    }
};

}  // namespace

// Each event has its own lock and condition, so a Set wakes only the threads that wait
// for this event; nothing here has static storage, so an event works for as long as it
// exists, also while the process's exit handlers run.
struct Event::State {
    Reset mode;
    bool signalled;
    std::mutex lock;
    std::condition_variable signal;      // single waits
    std::vector<AnyWaiter*> anyWaiters;  // waits for the first of two; guarded by `lock`

    // Takes the signal if it is there (an auto-reset event gives it to one waiter only).
    bool TryConsume() {
        std::lock_guard<std::mutex> guard(lock);
        return TryConsumeLocked();
    }
    bool TryConsumeLocked() {
        if (!signalled) return false;
        if (mode == Reset::Auto) signalled = false;
        return true;
    }
    void Register(AnyWaiter* waiter) {
        std::lock_guard<std::mutex> guard(lock);
        anyWaiters.push_back(waiter);
    }
    void Unregister(AnyWaiter* waiter) {
        std::lock_guard<std::mutex> guard(lock);
        anyWaiters.erase(std::remove(anyWaiters.begin(), anyWaiters.end(), waiter), anyWaiters.end());
    }
};

Event::Event(Reset mode, bool initiallySignalled) : state_(new State{mode, initiallySignalled, {}, {}, {}}) {}
Event::~Event() = default;

void Event::Set() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->signalled = true;
    // Under the lock: a WaitAny unregisters under it before its waiter goes away.
    for (AnyWaiter* waiter : state_->anyWaiters) waiter->Wake();
    state_->signal.notify_all();
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->signalled = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->signalled;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(state_->lock);
    auto ready = [this] { return state_->signalled; };
    if (timeoutMs == kWaitInfinite) {
        state_->signal.wait(lock, ready);
    } else if (!state_->signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return WaitResult::Timeout;
    }
    state_->TryConsumeLocked();
    return WaitResult::Signalled;
}

int Event::WaitAny(Event& first, Event& second, uint32_t timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    AnyWaiter waiter;
    first.state_->Register(&waiter);
    second.state_->Register(&waiter);
    int result = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(waiter.lock);
            // Cleared before the events are looked at: a Set after the look wakes us.
            waiter.woken = false;
        }
        if (first.state_->TryConsume()) {
            result = 0;
            break;
        }
        if (second.state_->TryConsume()) {
            result = 1;
            break;
        }
        std::unique_lock<std::mutex> lock(waiter.lock);
        auto woken = [&waiter] { return waiter.woken; };
        if (timeoutMs == kWaitInfinite) {
            waiter.wake.wait(lock, woken);
        } else if (!waiter.wake.wait_until(lock, deadline, woken)) {
            lock.unlock();
            // A signal that came with the time-out still counts, as in a single wait.
            if (first.state_->TryConsume()) {
                result = 0;
            } else if (second.state_->TryConsume()) {
                result = 1;
            }
            break;
        }
    }
    first.state_->Unregister(&waiter);
    second.state_->Unregister(&waiter);
    return result;
}

}  // namespace platform
