#include "platform/interrupt_request.h"

#include <signal.h>

#include <atomic>

namespace platform {
namespace {

// Written from the signal handler: lock-free atomics only.
std::atomic<int> g_count{0};
std::atomic<int> g_kind{static_cast<int>(InterruptKind::kNone)};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void OnSignal(int signal) {
    const InterruptKind kind = signal == SIGINT    ? InterruptKind::kInterrupt
                               : signal == SIGTERM ? InterruptKind::kTerminate
                                                   : InterruptKind::kHangUp;
    g_kind.store(static_cast<int>(kind));
    g_count.fetch_add(1);
}

}  // namespace

ScopedInterruptCatching::ScopedInterruptCatching() {
    g_count.store(0);
    g_kind.store(static_cast<int>(InterruptKind::kNone));
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes under way go on: the program looks at the count between telegrams.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

ScopedInterruptCatching::~ScopedInterruptCatching() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

int InterruptRequestCount() { return g_count.load(); }

InterruptKind LatestInterruptKind() { return static_cast<InterruptKind>(g_kind.load()); }

int ExitStatusFor(InterruptKind kind) {
    switch (kind) {
        case InterruptKind::kInterrupt:
            return 128 + SIGINT;
        case InterruptKind::kTerminate:
            return 128 + SIGTERM;
        case InterruptKind::kHangUp:
            return 128 + SIGHUP;
        case InterruptKind::kNone:
            break;
    }
    return 0;
}

}  // namespace platform
