#pragma once
// A umockdev testbed with emulated USB devices in it: sysfs records with the devices'
// descriptors, device nodes whose ioctls an UsbfsDevice answers, and uevents when a
// device leaves or comes back, so libusb (enumeration, hotplug, usbfs) sees them as real.
// The testbed must exist before the first libusb context of the process.
#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/usblib/libusb_backend/usbfs_device.h"

namespace usbfs_test {

struct DeviceIdentity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    int bus = 1;
    std::string port = "1";  // below the root hub: "3" or "2.4"
    bool highSpeed = true;
};

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Plugs in a device with `descriptors` (device and configuration descriptors) whose
    // endpoints per alternate setting are `settings`; its ioctls go to `function`.
    // Returns the plug's index.
    int Plug(const DeviceIdentity& identity, std::vector<uint8_t> descriptors,
             std::vector<std::vector<EndpointInfo>> settings, UsbFunction& function);
    // Pulls plug `index` out of the bus at once (pending transfers end, a uevent says so).
    void Unplug(int index);
    // Plugs it in again under a new device number, as after a reboot.
    void Replug(int index);
    // Unplug now and replug after `offMs` on the testbed's own thread; `comingBack`
    // runs just before the replug.
    void UnplugForAWhile(int index, unsigned offMs, std::function<void()> comingBack = {});
    // Waits until the queued unplugs and replugs are done.
    void Settle();

    UsbfsDevice& Device(int index);
    // How often plug `index` has left the bus.
    int Departures(int index);
    std::string NodeOf(int index) const;
    std::string RootDir() const;

private:
    struct Plugged {
        DeviceIdentity identity;
        std::vector<uint8_t> descriptors;
        std::vector<std::vector<EndpointInfo>> settings;
        UsbFunction* function;
        int devnum = 0;
        std::string syspath;
        bool present = false;
        int departures = 0;
    };
    void AddLocked(Plugged& plug);
    void RemoveLocked(Plugged& plug);
    void RunKeeper();

    UMockdevTestbed* testbed_;
    std::mutex mutex_;  // the testbed is used from one thread at a time
    std::vector<Plugged> plugs_;
    std::vector<std::unique_ptr<UsbfsDevice>> devices_;  // kept until the end: umockdev may still call them
    std::vector<UsbfsDevice*> current_;
    int nextDevnum_ = 2;

    // Chores have their own lock: a camera that leaves the bus asks for its unplug from
    // inside an ioctl, while the keeper may be unplugging under the testbed's lock.
    std::mutex choresMutex_;
    std::condition_variable keeperWake_;
    std::deque<std::function<void()>> chores_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread keeper_;
};

}  // namespace usbfs_test
