#include "platform/host_event.h"

#include <windows.h>

namespace platform {

bool SignalHostEvent(void* handle) { return SetEvent(static_cast<HANDLE>(handle)) != 0; }

void ResetHostEvent(void* handle) { ::ResetEvent(static_cast<HANDLE>(handle)); }

bool WaitHostEvent(void* handle, uint32_t timeoutMs) {
    const DWORD timeout = timeoutMs == 0xFFFFFFFFu ? INFINITE : static_cast<DWORD>(timeoutMs);
    if (WaitForSingleObject(static_cast<HANDLE>(handle), timeout) != WAIT_OBJECT_0) return false;
    // Consumed like an auto-reset event, whichever kind the host made.
    ::ResetEvent(static_cast<HANDLE>(handle));
    return true;
}

std::unique_ptr<HostEvent> HostEvent::Create() {
    HANDLE event = CreateEventW(nullptr, /*manualReset=*/TRUE, /*initialState=*/FALSE, nullptr);
    if (event == nullptr) return nullptr;
    return std::unique_ptr<HostEvent>(new HostEvent(event));
}

HostEvent::~HostEvent() { CloseHandle(static_cast<HANDLE>(handle_)); }

void* HostEvent::AsHandle() const { return handle_; }

}  // namespace platform
