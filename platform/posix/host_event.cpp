#include "platform/host_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

int FdOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

bool SignalHostEvent(void* handle) {
    const uint64_t one = 1;
    return write(FdOf(handle), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

// The host may have made its eventfd without EFD_NONBLOCK, and a read of a zero counter
// would then wait for good: it is read only while poll says a value is there.
void ResetHostEvent(void* handle) {
    pollfd pfd{FdOf(handle), POLLIN, 0};
    uint64_t value = 0;
    while (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0) {
        if (read(pfd.fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return;
    }
}

bool WaitHostEvent(void* handle, uint32_t timeoutMs) {
    pollfd pfd{FdOf(handle), POLLIN, 0};
    const int timeout = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(timeoutMs);
    for (;;) {
        const int ready = poll(&pfd, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ResetHostEvent(handle);
        return true;
    }
}

std::unique_ptr<HostEvent> HostEvent::Create() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<HostEvent>(new HostEvent(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

HostEvent::~HostEvent() { close(FdOf(handle_)); }

void* HostEvent::AsHandle() const { return handle_; }

}  // namespace platform
