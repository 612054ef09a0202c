#pragma once
// An eventfd event for Set_Image_Buffer, closed at the end of the scope.
#include "usblib/include/tz3_usb.h"

namespace imagetest {

class HostEventFd {
public:
    HostEventFd() : event_(Tz3_Create_Event()) {}
    ~HostEventFd() {
        if (event_ != nullptr) Tz3_Close_Event(event_);
    }
    HostEventFd(const HostEventFd&) = delete;
    HostEventFd& operator=(const HostEventFd&) = delete;

    void* get() const { return event_; }
    bool Wait(uint32_t timeoutMs) const { return Tz3_Wait_Event(event_, timeoutMs) == 1; }

private:
    void* event_;
};

}  // namespace imagetest
