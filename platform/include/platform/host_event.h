#pragma once
// The event a host program hands to the library with an image request. On Linux it is
// an eventfd file descriptor (eventfd(0, EFD_NONBLOCK)) carried in the handle argument:
// the library signals it by writing 1, resets it by reading it empty, and the host
// waits for it with poll or select. On Windows it is an event handle (SetEvent,
// ResetEvent, WaitForSingleObject).
#include <cstdint>
#include <memory>

namespace platform {

// Signals / resets an event given as the library's opaque handle value.
bool SignalHostEvent(void* handle);
void ResetHostEvent(void* handle);
// Waits until the event is signalled (consuming the signal, like an auto-reset event);
// false on time-out. 0xFFFFFFFF waits without limit.
bool WaitHostEvent(void* handle, uint32_t timeoutMs);

// An event of this kind owned by the library (the completion event of Get_Image_Queued).
class HostEvent {
public:
    static std::unique_ptr<HostEvent> Create();  // nullptr when the system refuses
    ~HostEvent();
    HostEvent(const HostEvent&) = delete;
    HostEvent& operator=(const HostEvent&) = delete;
    void* AsHandle() const;
    bool Signal() { return SignalHostEvent(AsHandle()); }
    void Reset() { ResetHostEvent(AsHandle()); }
    bool Wait(uint32_t timeoutMs) { return WaitHostEvent(AsHandle(), timeoutMs); }

private:
    explicit HostEvent(void* handle) : handle_(handle) {}
    void* handle_;  // the system's event, in the form the library's handle argument carries
};

}  // namespace platform
