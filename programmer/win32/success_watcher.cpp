#include "programmer/win32/success_watcher.h"

namespace vrdmon::win32 {

void SuccessWatcher::Start(std::function<void()> check, std::chrono::milliseconds period) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this, check = std::move(check), period] {
        std::unique_lock running(mutex_);
        while (running_) {
            running.unlock();
            check();
            running.lock();
            wake_.wait_for(running, period, [this] { return !running_; });
        }
    });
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

}  // namespace vrdmon::win32
