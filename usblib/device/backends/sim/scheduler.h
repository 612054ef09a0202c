#pragma once
// The emulated bus's clock-driven work: answers that a camera gives after a while
// (realistic timing, slow faults), the restart after a REBOOT answer, and isochronous
// transfers that end when their frames have passed. One thread, started on first use,
// runs each action at its time; actions lock what they touch themselves.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace usbdev::sim {

class Scheduler {
public:
    Scheduler() = default;
    ~Scheduler() { Stop(); }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void After(std::chrono::microseconds delay, std::function<void()> action);
    // Ends the thread; actions not yet due are dropped. Later After calls do nothing.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        Clock::time_point due;
        uint64_t sequence;  // keeps actions of the same time in order
        std::function<void()> action;
        bool operator>(const Item& other) const {
            return due != other.due ? due > other.due : sequence > other.sequence;
        }
    };
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> items_;
    uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace usbdev::sim
