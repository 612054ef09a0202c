#include "programmer/engine/success_watcher.h"

namespace vrdmon {

void SuccessWatcher::Start(std::function<void()> check, std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this, check = std::move(check), period] { Run(check, period); });
}

void SuccessWatcher::Stop() {
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SuccessWatcher::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void SuccessWatcher::Run(const std::function<void()>& check, std::chrono::milliseconds period) {
    std::unique_lock lock(mutex_);
    while (running_) {
        lock.unlock();
        check();
        lock.lock();
        wake_.wait_for(lock, period, [this] { return !running_; });
    }
}

}  // namespace vrdmon
