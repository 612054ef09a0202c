#include "platform/host_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/clock.h"

namespace platform {
namespace {

int FdOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// A host's signal handler without SA_RESTART makes poll return early (EINTR); the
// wait goes on with the time that is left, never with its whole time-out again. The
// real clock: the library's waits are on the real bus even when a test runs virtual
// time.
class Deadline {
public:
    explicit Deadline(uint32_t timeoutMs) : timeoutMs_(timeoutMs), start_(SystemClock().TickCount()) {}
    // poll's time-out for what is left: -1 without limit, 0 once it has passed.
    int PollTimeout() const {
        if (timeoutMs_ == kNoLimit) return -1;
        const uint32_t elapsed = SystemClock().TickCount() - start_;
        const uint32_t left = timeoutMs_ - std::min(elapsed, timeoutMs_);
        return static_cast<int>(std::min<uint32_t>(left, INT_MAX));
    }

private:
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
    uint32_t timeoutMs_;
    uint32_t start_;
};

// Whether the event holds a signal now.
bool Readable(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && (pfd.revents & POLLIN) != 0;
}

}  // namespace

bool SignalHostEvent(void* handle) {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(FdOf(handle), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof one);
}

// The host may have made its eventfd without EFD_NONBLOCK, and a read of a zero counter
// would then wait for good: it is read only while poll says a value is there. An
// interrupted look is taken again, or a signal would be left for the next wait.
void ResetHostEvent(void* handle) {
    const int fd = FdOf(handle);
    uint64_t value = 0;
    while (Readable(fd)) {
        ssize_t got;
        do {
            got = read(fd, &value, sizeof value);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof value)) return;
    }
}

bool WaitHostEvent(void* handle, uint32_t timeoutMs) {
    pollfd pfd{FdOf(handle), POLLIN, 0};
    const Deadline deadline(timeoutMs);
    for (;;) {
        const int ready = poll(&pfd, 1, deadline.PollTimeout());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ResetHostEvent(handle);
        return true;
    }
}

// In a host that closed its standard descriptors (a daemon) the new descriptor may be
// one of them: 0 is the NULL handle, and 1 or 2 would receive what the host prints. Such
// a one is held while the next is made, which then comes above it. Made anew rather than
// moved up with fcntl: ThreadSanitizer knows no copy fcntl makes as the eventfd it is,
// and would miss the order its writes and reads give.
std::unique_ptr<HostEvent> HostEvent::Create() {
    int held[STDERR_FILENO + 1];
    int heldCount = 0;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    while (fd >= 0 && fd <= STDERR_FILENO) {
        held[heldCount++] = fd;
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    const int why = errno;
    while (heldCount > 0) close(held[--heldCount]);
    errno = why;
    if (fd < 0) return nullptr;
    return std::unique_ptr<HostEvent>(new HostEvent(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

HostEvent::~HostEvent() { close(FdOf(handle_)); }

void* HostEvent::AsHandle() const { return handle_; }

}  // namespace platform
