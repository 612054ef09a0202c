#include "platform/event.h"

#include <windows.h>

namespace platform {

struct Event::State {
    HANDLE event;
    Reset mode;
};

Event::Event(Reset mode, bool initiallySignalled)
    : state_(std::make_unique<State>(
          State{CreateEventW(nullptr, mode == Reset::Manual, initiallySignalled ? TRUE : FALSE, nullptr), mode})) {}

Event::~Event() {
    if (state_->event != nullptr) CloseHandle(state_->event);
}

void Event::Set() { SetEvent(state_->event); }

void Event::ResetEvent() { ::ResetEvent(state_->event); }

bool Event::IsSet() const {
    if (WaitForSingleObject(state_->event, 0) != WAIT_OBJECT_0) return false;
    // Looking must not consume an auto-reset event's signal.
    if (state_->mode == Reset::Auto) SetEvent(state_->event);
    return true;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
    return WaitForSingleObject(state_->event, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0 ? WaitResult::Signalled
                                                                                            : WaitResult::Timeout;
}

int Event::WaitAny(Event& first, Event& second, uint32_t timeoutMs) {
    // The lowest index wins when both are signalled, and only that one is consumed.
    const HANDLE both[2] = {first.state_->event, second.state_->event};
    const DWORD result = WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(timeoutMs));
    if (result == WAIT_OBJECT_0) return 0;
    if (result == WAIT_OBJECT_0 + 1) return 1;
    return -1;
}

}  // namespace platform
