#include "platform/interrupt_request.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> g_count{0};
std::atomic<int> g_kind{static_cast<int>(InterruptKind::kNone)};

// The system ends the process once the handler of a close, log-off or shutdown event
// returns: that handler waits a little, so that the program can end its update between
// two telegrams and record it.
constexpr DWORD kGraceBeforeTheEndMs = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            g_kind.store(static_cast<int>(InterruptKind::kInterrupt));
            g_count.fetch_add(1);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_kind.store(static_cast<int>(InterruptKind::kTerminate));
            g_count.fetch_add(1);
            ::Sleep(kGraceBeforeTheEndMs);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

ScopedInterruptCatching::ScopedInterruptCatching() {
    g_count.store(0);
    g_kind.store(static_cast<int>(InterruptKind::kNone));
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ScopedInterruptCatching::~ScopedInterruptCatching() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

int InterruptRequestCount() { return g_count.load(); }

InterruptKind LatestInterruptKind() { return static_cast<InterruptKind>(g_kind.load()); }

int ExitStatusFor(InterruptKind kind) {
    switch (kind) {
        case InterruptKind::kInterrupt:
            return 130;
        case InterruptKind::kTerminate:
            return 143;
        case InterruptKind::kHangUp:
            return 129;
        case InterruptKind::kNone:
            break;
    }
    return 0;
}

}  // namespace platform
