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
        if (!shared_->running) {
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

void Scheduler::Stop() {
    StopAccepting();
    std::lock_guard<std::mutex> guard(threadLock_);
    thread_.Join();
}

bool Scheduler::StopWithin(std::chrono::milliseconds limit) {
    StopAccepting();
    // A thread that has left the library's code has finished its actions too.
    const bool gone = shared_->exit.WaitUntilGone(static_cast<uint32_t>(2 * limit.count()));
    std::lock_guard<std::mutex> guard(threadLock_);
    thread_.Detach();
    return gone;
}

void Scheduler::Run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->stopping) {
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
