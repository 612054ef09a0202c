#pragma once
// One libusb context, the event thread that serves every asynchronous transfer of the
// process's cameras, and the watch for cameras that leave the bus. The event thread runs
// while at least one camera is open: the first open starts it, the last close ends it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <libusb.h>

#include "platform/event.h"
#include "platform/library_thread.h"
#include "platform/thread_exit.h"

namespace usbdev {

class LibusbSession {
public:
    // Nothing, with the reason in `error`, when libusb cannot start.
    static std::unique_ptr<LibusbSession> Create(std::string* error);
    // Ends libusb; call only when CanEnd().
    ~LibusbSession();
    LibusbSession(const LibusbSession&) = delete;
    LibusbSession& operator=(const LibusbSession&) = delete;

    libusb_context* Context() const { return context_; }

    // An opened device counts itself in for as long as it needs its transfers completed.
    void AddDevice();
    void RemoveDevice();

    // The library is being unloaded, perhaps under the loader's lock: the event thread is
    // from now on told to stop and given a while, never joined.
    void PrepareForUnload();
    // False when an event thread that was told to stop had not ended in time: it may
    // still use the context, so the session has to stay to the process's end.
    bool CanEnd() const;

    // Calls `left` on the event thread when `device` leaves the bus, until Unwatch.
    // Without hotplug support in libusb the call never comes; transfers then report
    // the departure.
    void WatchDeparture(libusb_device* device, std::function<void()> left);
    void Unwatch(libusb_device* device);

private:
    // What the event thread uses, shared with it so that a thread left running after an
    // unload touches nothing freed.
    struct EventLoop {
        explicit EventLoop(libusb_context* c) : context(c) {}
        libusb_context* const context;
        std::atomic<bool> stopping{false};
        platform::Event ended{platform::Event::Reset::Manual};
        platform::ThreadExitWatch exit;  // follows the event threads
    };

    explicit LibusbSession(libusb_context* context);
    static void RunEvents(const std::shared_ptr<EventLoop>& loop);
    void StopEventsLocked();
    static int LIBUSB_CALL OnHotplug(libusb_context* context, libusb_device* device, libusb_hotplug_event event,
                                     void* self);

    libusb_context* context_;
    libusb_hotplug_callback_handle hotplug_ = 0;
    bool hotplugRegistered_ = false;

    mutable std::mutex devicesLock_;  // guards the fields up to eventThread_
    int devices_ = 0;
    bool unloading_ = false;
    bool leftRunning_ = false;
    std::shared_ptr<EventLoop> loop_;
    platform::LibraryThread eventThread_;

    std::mutex watchMutex_;
    std::unordered_map<libusb_device*, std::function<void()>> watches_;
};

}  // namespace usbdev
