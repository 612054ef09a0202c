#include "usblib/device/backends/sim/scheduler.h"

#include <thread>

namespace usbdev::sim {
namespace {
// How long the thread waits for new work before it ends.
constexpr auto kIdleLinger = std::chrono::milliseconds(200);
}  // namespace

Scheduler::Scheduler(std::chrono::milliseconds endHold) : shared_(std::make_shared<Shared>()) {
    shared_->endHold = endHold;
}

void Scheduler::After(std::chrono::microseconds delay, std::function<void()> action) {
    bool start = false;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->stopping) return;
        shared_->items.push(Item{Clock::now() + delay, shared_->nextSequence++, std::move(action)});
        if (!shared_->running && !shared_->endAsked) {
            shared_->running = true;
            start = true;
        }
    }
    if (start) {
        std::lock_guard<std::mutex> guard(threadLock_);
        // The earlier thread has said it ends and holds what it still uses: it is let go,
        // not joined. A join could wait under the loader lock (an unload's closes schedule
        // too) for a thread whose own end needs that lock on Windows.
        thread_ = platform::LibraryThread([shared = shared_] { Run(shared); }, &shared_->exit);
    }
    shared_->wake.notify_one();
}

void Scheduler::StopAccepting() {
    std::priority_queue<Item, std::vector<Item>, std::greater<>> dropped;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->stopping = true;
        std::swap(dropped, shared_->items);
    }
    shared_->wake.notify_one();
    // `dropped` goes here, outside the lock: an action's captures may schedule again.
}

bool Scheduler::EndThreadLocked(platform::EndingAt at) {
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->endAsked = true;
    }
    shared_->wake.notify_all();
    const bool gone = platform::EndLibraryThread(thread_, shared_->exit, at);
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->endAsked = false;
    return gone;
}

bool Scheduler::EndThread(platform::EndingAt at) {
    std::lock_guard<std::mutex> guard(threadLock_);
    return EndThreadLocked(at);
}

bool Scheduler::Stop(platform::EndingAt at) {
    StopAccepting();
    std::lock_guard<std::mutex> guard(threadLock_);
    return EndThreadLocked(at);
}

void Scheduler::RunOverdue() {
    std::unique_lock<std::mutex> lock(shared_->lock);
    while (!shared_->running && !shared_->stopping && !shared_->items.empty() &&
           shared_->items.top().due <= Clock::now()) {
        std::function<void()> action = std::move(const_cast<Item&>(shared_->items.top()).action);
        shared_->items.pop();
        lock.unlock();
        action();
        action = nullptr;
        lock.lock();
    }
}

void Scheduler::Run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->stopping && !shared->endAsked) {
        if (shared->items.empty()) {
            const bool work =
                shared->wake.wait_for(lock, kIdleLinger, [&] { return shared->stopping || !shared->items.empty(); });
            if (!work) break;
            continue;
        }
        const Clock::time_point due = shared->items.top().due;  // a copy: the queue may change while waiting
        if (Clock::now() < due) {
            shared->wake.wait_until(lock, due);
            continue;
        }
        std::function<void()> action = std::move(const_cast<Item&>(shared->items.top()).action);
        shared->items.pop();
        lock.unlock();
        action();
        action = nullptr;  // its captures go before the lock is taken again
        lock.lock();
    }
    shared->running = false;
    lock.unlock();
    if (shared->endHold.count() > 0) std::this_thread::sleep_for(shared->endHold);
}

}  // namespace usbdev::sim
