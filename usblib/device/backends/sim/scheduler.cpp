#include "usblib/device/backends/sim/scheduler.h"

namespace usbdev::sim {

void Scheduler::After(std::chrono::microseconds delay, std::function<void()> action) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        items_.push(Item{Clock::now() + delay, nextSequence_++, std::move(action)});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void Scheduler::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    items_ = {};
}

void Scheduler::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    while (!stopping_) {
        if (items_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const Clock::time_point due = items_.top().due;  // a copy: the queue may change while waiting
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        std::function<void()> action = std::move(const_cast<Item&>(items_.top()).action);
        items_.pop();
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace usbdev::sim
