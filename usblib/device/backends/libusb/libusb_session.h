#pragma once
// One libusb context with the one event thread that serves every asynchronous transfer
// of the process's cameras, and the watch for cameras that leave the bus.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <libusb.h>

namespace usbdev {

class LibusbSession {
public:
    // Nothing, with the reason in `error`, when libusb cannot start.
    static std::unique_ptr<LibusbSession> Create(std::string* error);
    ~LibusbSession();
    LibusbSession(const LibusbSession&) = delete;
    LibusbSession& operator=(const LibusbSession&) = delete;

    libusb_context* Context() const { return context_; }

    // Calls `left` on the event thread when `device` leaves the bus, until Unwatch.
    // Without hotplug support in libusb the call never comes; transfers then report
    // the departure.
    void WatchDeparture(libusb_device* device, std::function<void()> left);
    void Unwatch(libusb_device* device);

private:
    explicit LibusbSession(libusb_context* context);
    void RunEvents();
    static int LIBUSB_CALL OnHotplug(libusb_context* context, libusb_device* device,
                                     libusb_hotplug_event event, void* self);

    libusb_context* context_;
    libusb_hotplug_callback_handle hotplug_ = 0;
    bool hotplugRegistered_ = false;
    std::atomic<bool> stopping_{false};
    std::thread eventThread_;

    std::mutex watchMutex_;
    std::unordered_map<libusb_device*, std::function<void()>> watches_;
};

}  // namespace usbdev
