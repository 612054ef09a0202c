#include "usblib/device/backends/libusb/libusb_session.h"

#include <sys/time.h>

namespace usbdev {

namespace {
// How long one round of event handling may wait before it looks at the stop flag again;
// stopping also interrupts the wait, so this only bounds a missed interruption.
constexpr suseconds_t kEventRoundUs = 200000;
}  // namespace

std::unique_ptr<LibusbSession> LibusbSession::Create(std::string* error) {
    libusb_context* context = nullptr;
    const int r = libusb_init(&context);
    if (r != LIBUSB_SUCCESS) {
        if (error) *error = std::string("libusb cannot start: ") + libusb_error_name(r);
        return nullptr;
    }
    return std::unique_ptr<LibusbSession>(new LibusbSession(context));
}

LibusbSession::LibusbSession(libusb_context* context) : context_(context) {
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        hotplugRegistered_ = libusb_hotplug_register_callback(
                                 context_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
                                 LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                 &LibusbSession::OnHotplug, this, &hotplug_) == LIBUSB_SUCCESS;
    }
}

LibusbSession::~LibusbSession() {
    {
        std::lock_guard lock(devicesLock_);
        if (loop_) StopEventsLocked();
        eventThread_.Join();
    }
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(context_, hotplug_);
    libusb_exit(context_);
}

void LibusbSession::AddDevice() {
    std::lock_guard lock(devicesLock_);
    if (devices_++ > 0) return;
    // The thread of an earlier last close was joined then, or detached by an unload.
    loop_ = std::make_shared<EventLoop>(context_);
    eventThread_ = platform::LibraryThread([loop = loop_] { RunEvents(loop); }, &loop_->exit);
}

void LibusbSession::RemoveDevice() {
    std::lock_guard lock(devicesLock_);
    if (devices_ == 0 || --devices_ > 0) return;
    StopEventsLocked();
}

void LibusbSession::StopEventsLocked() {
    loop_->stopping.store(true);
    libusb_interrupt_event_handler(context_);
    const auto at = unloading_ ? platform::EndingAt::Unload : platform::EndingAt::Close;
    if (!platform::EndLibraryThread(eventThread_, loop_->exit, at)) leftRunning_ = true;
    loop_.reset();
}

void LibusbSession::PrepareForUnload() {
    std::lock_guard lock(devicesLock_);
    unloading_ = true;
}

bool LibusbSession::CanEnd() const {
    std::lock_guard lock(devicesLock_);
    return !leftRunning_ && devices_ == 0;
}

void LibusbSession::RunEvents(const std::shared_ptr<EventLoop>& loop) {
    while (!loop->stopping.load()) {
        timeval round{0, kEventRoundUs};
        libusb_handle_events_timeout_completed(loop->context, &round, nullptr);
    }
    loop->ended.Set();
}

void LibusbSession::WatchDeparture(libusb_device* device, std::function<void()> left) {
    std::lock_guard lock(watchMutex_);
    watches_[device] = std::move(left);
}

void LibusbSession::Unwatch(libusb_device* device) {
    std::lock_guard lock(watchMutex_);
    watches_.erase(device);
}

int LIBUSB_CALL LibusbSession::OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event, void* self) {
    auto* session = static_cast<LibusbSession*>(self);
    std::lock_guard lock(session->watchMutex_);
    if (auto it = session->watches_.find(device); it != session->watches_.end()) it->second();
    return 0;  // stay registered
}

}  // namespace usbdev
