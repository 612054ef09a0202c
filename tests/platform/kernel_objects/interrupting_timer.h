#pragma once
// A host's 1 ms interval timer whose SIGALRM handler is installed without SA_RESTART (a
// profiler, a control loop): every blocking call of the thread it aims at returns early
// with EINTR about once a millisecond. The timer signals one thread, the waiting one, so
// that the interruptions land where they are meant to, whichever thread the kernel would
// pick for a signal to the whole process.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace tz3test {

class InterruptingTimer {
public:
    // Aims the timer at `thread` (a kernel thread id of this process).
    explicit InterruptingTimer(pid_t thread = gettid()) {
        InstallHandler();
        start_ = Count().load();
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event.sigev_notify_thread_id = thread;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
        created_ = true;
        itimerspec every{};
        every.it_interval.tv_nsec = 1000000;
        every.it_value.tv_nsec = 1000000;
        timer_settime(timer_, 0, &every, nullptr);
    }
    ~InterruptingTimer() {
        Stop();
        if (created_) timer_delete(timer_);
    }
    InterruptingTimer(const InterruptingTimer&) = delete;
    InterruptingTimer& operator=(const InterruptingTimer&) = delete;

    bool Running() const { return created_; }
    void Stop() {
        if (!created_) return;
        const itimerspec off{};
        timer_settime(timer_, 0, &off, nullptr);
    }
    // Signals handled since the timer was made.
    int Interruptions() const { return Count().load() - start_; }

private:
    static std::atomic<int>& Count() {
        static std::atomic<int> count{0};
        return count;
    }
    static void OnAlarm(int) { Count().fetch_add(1); }
    // Installed once and left in place: a signal still on its way when a timer is deleted
    // must find a handler, not end the process.
    static void InstallHandler() {
        static const bool installed = [] {
            struct sigaction action {};
            action.sa_handler = OnAlarm;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;  // no SA_RESTART: interrupted calls return EINTR
            return sigaction(SIGALRM, &action, nullptr) == 0;
        }();
        (void)installed;
    }

    timer_t timer_{};
    bool created_ = false;
    int start_ = 0;
};

// What a wait run under the timer did.
struct InterruptedWait {
    uint32_t elapsedMs;  // how long the wait took
    int interruptions;   // signals its thread took meanwhile
    bool timerRunning;   // whether the timer could be made at all
};

// Runs `wait` on a thread of its own under a timer aimed at that thread. The timer stops
// at `boundMs`: a wait that never ends under it (one that starts its time-out afresh at
// each interruption) then ends by itself, its time-out running undisturbed, and
// elapsedMs shows more than the bound instead of the test hanging.
inline InterruptedWait RunInterrupted(const std::function<void()>& wait, uint32_t boundMs) {
    std::promise<pid_t> started;
    std::promise<void> armed;
    std::atomic<bool> done{false};
    InterruptedWait result{};
    std::thread waiter([&] {
        started.set_value(gettid());
        armed.get_future().wait();
        const auto begin = std::chrono::steady_clock::now();
        wait();
        result.elapsedMs = static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
        done.store(true);
    });
    {
        InterruptingTimer timer(started.get_future().get());
        result.timerRunning = timer.Running();
        armed.set_value();
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done.load() && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        timer.Stop();
        result.interruptions = timer.Interruptions();
    }
    waiter.join();
    return result;
}

}  // namespace tz3test
