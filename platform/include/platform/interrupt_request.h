#pragma once
// The user's request to stop the program: Ctrl-C, SIGTERM and SIGHUP on POSIX; the
// console's Ctrl-C and Ctrl-Break, and its close, log-off and shutdown events, on
// Windows. While a ScopedInterruptCatching lives, a request ends nothing by itself: it
// is counted, and the program stops where it may (between two telegrams of an update)
// and records why. Outside one, each request has the system's default effect.
namespace platform {

enum class InterruptKind {
    kNone,
    kInterrupt,  // Ctrl-C (SIGINT), Ctrl-Break
    kTerminate,  // SIGTERM; the console closing, log-off, shutdown
    kHangUp,     // SIGHUP: the terminal went away
};

class ScopedInterruptCatching {
public:
    ScopedInterruptCatching();
    ~ScopedInterruptCatching();
    ScopedInterruptCatching(const ScopedInterruptCatching&) = delete;
    ScopedInterruptCatching& operator=(const ScopedInterruptCatching&) = delete;
};

// How many requests have come since the catching began (each Ctrl-C counts), and the
// kind of the latest one.
int InterruptRequestCount();
InterruptKind LatestInterruptKind();

// The exit status a shell gives a program that such a request ended: 130, 143, 129 (on
// Windows too, so that scripts read the same codes).
int ExitStatusFor(InterruptKind kind);

}  // namespace platform
