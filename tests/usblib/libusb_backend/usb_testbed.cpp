/*
 * Builds and drives a umockdev testbed. Plug stores a Plugged record, makes an UsbfsDevice to
 * answer the new node's ioctls, then writes the sysfs record and sends an "add" uevent. Unplug
 * disconnects the current UsbfsDevice, sends "remove" and drops the sysfs entry. Replug adds the
 * same record again under a new device number with a fresh UsbfsDevice. Testbed changes run under
 * mutex_, while timed unplug-and-replug cycles are queued as chores that a keeper thread runs one
 * at a time; Settle waits for that queue to drain.
 */
#include "tests/usblib/libusb_backend/usb_testbed.h"

#include <cstdio>
#include <stdexcept>

namespace usbfs_test {

namespace {

// Two uppercase digits per byte, so {0x12, 0x01} becomes "1201"; digits holds both digits and the
// terminating zero.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// Four lowercase digits, as sysfs writes IDs: 0x1a2b becomes "1a2b".
std::string Hex4(uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Zero-padded to three places, as in usbfs node names: 3 becomes "003".
std::string Padded3(int value) {
    char text[4];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    if (!umockdev_in_mock_environment()) {
        throw std::runtime_error("run under umockdev-wrapper or LD_PRELOAD=libumockdev-preload.so.0");
    }
    // The keeper starts only after the environment check, so a throw leaves no thread that would
    // need joining.
    keeper_ = std::thread([this] { RunKeeper(); });
}

UsbTestbed::~UsbTestbed() {
    {
        std::lock_guard lock(choresMutex_);
        // Set under choresMutex_ so the keeper's wait predicate sees it; the keeper still runs
        // every queued chore before it returns.
        stopping_ = true;
    }
    keeperWake_.notify_all();
    // Joined before the testbed is released, so no chore can touch the testbed after it is freed.
    keeper_.join();
    g_object_unref(testbed_);
}

int UsbTestbed::Plug(const DeviceIdentity& identity, std::vector<uint8_t> descriptors,
                     std::vector<std::vector<EndpointInfo>> settings, UsbFunction& function) {
    std::lock_guard lock(mutex_);
    Plugged plug;
    plug.identity = identity;
    plug.descriptors = std::move(descriptors);
    plug.settings = std::move(settings);
    plug.function = &function;
    plugs_.push_back(std::move(plug));
    // A slot in current_ per plug keeps current_ and plugs_ indexed alike; AddLocked fills it.
    current_.push_back(nullptr);
    AddLocked(plugs_.back());
    return static_cast<int>(plugs_.size()) - 1;
}

void UsbTestbed::AddLocked(Plugged& plug) {
    // The index comes from the record's position, so `plug` must be an element of plugs_.
    const int index = static_cast<int>(&plug - plugs_.data());
    // Device numbers start at 2 and grow with every add, replugs included. The first plug on bus 1
    // at port "3" gets devnum 2, node bus/usb/001/002, syspath ending usb1/1-3, and MINOR
    // (1-1)*128+2-1 = 1.
    plug.devnum = nextDevnum_++;
    const std::string bus = std::to_string(plug.identity.bus);
    const std::string node = "bus/usb/" + Padded3(plug.identity.bus) + "/" + Padded3(plug.devnum);
    plug.syspath = "/sys/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-" + plug.identity.port;
    const std::string descriptors = Hex(plug.descriptors);
    const std::string record =
        "P: " + plug.syspath.substr(4) + "\n" +
        "N: " + node + "=" + descriptors + "\n" +
        "E: DEVNAME=/dev/" + node + "\n" +
        "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n" +
        "E: PRODUCT=" + Hex4(plug.identity.vendor) + "/" + Hex4(plug.identity.product) + "/100\n" +
        "E: BUSNUM=" + Padded3(plug.identity.bus) + "\nE: DEVNUM=" + Padded3(plug.devnum) + "\n" +
        "E: MAJOR=189\nE: MINOR=" + std::to_string((plug.identity.bus - 1) * 128 + plug.devnum - 1) + "\n" +
        // Attribute values end with a newline, as the kernel writes them ("\\n" in a record).
        "A: busnum=" + bus + "\\n\nA: devnum=" + std::to_string(plug.devnum) + "\\n\n" +
        "A: speed=" + (plug.identity.highSpeed ? "480" : "12") + "\\n\n" +
        "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n" +
        "A: idVendor=" + Hex4(plug.identity.vendor) + "\nA: idProduct=" + Hex4(plug.identity.product) + "\n" +
        "A: devpath=" + plug.identity.port + "\n" +
        "H: descriptors=" + descriptors + "\n";
    // The ioctl handler goes first: the device is announced as soon as it is added, and
    // a device node opened before its handler exists would not be emulated.
    GError* error = nullptr;
    devices_.push_back(std::make_unique<UsbfsDevice>(*plug.function, plug.settings));
    // A replug gets a new UsbfsDevice here; the old one stays alive in devices_, and Device()
    // returns the new one.
    current_[static_cast<std::size_t>(index)] = devices_.back().get();
    if (!umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), devices_.back()->Handler(), &error)) {
        const std::string why = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot attach the ioctl handler: " + why);
    }
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        const std::string why = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot add the device: " + why);
    }
    // The uevent goes out only after the record exists, so a hotplug listener finds the complete
    // device.
    umockdev_testbed_uevent(testbed_, plug.syspath.c_str(), "add");
    plug.present = true;
}

void UsbTestbed::RemoveLocked(Plugged& plug) {
    // Unplugging a plug that is already out does nothing and does not count as a departure.
    if (!plug.present) return;
    const int index = static_cast<int>(&plug - plugs_.data());
    // Pending URBs end with -ESHUTDOWN before the "remove" uevent is sent.
    current_[static_cast<std::size_t>(index)]->Disconnect();
    umockdev_testbed_uevent(testbed_, plug.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, plug.syspath.c_str());
    plug.present = false;
    ++plug.departures;
}

void UsbTestbed::Unplug(int index) {
    std::lock_guard lock(mutex_);
    RemoveLocked(plugs_.at(static_cast<std::size_t>(index)));
}

void UsbTestbed::Replug(int index) {
    std::lock_guard lock(mutex_);
    Plugged& plug = plugs_.at(static_cast<std::size_t>(index));
    // Only an absent plug is added again, so replugging a present one keeps its device number.
    if (!plug.present) AddLocked(plug);
}

void UsbTestbed::UnplugForAWhile(int index, unsigned offMs, std::function<void()> comingBack) {
    std::lock_guard lock(choresMutex_);
    // The chore takes mutex_ through Unplug and Replug, but runs with choresMutex_ released, so
    // enqueuing and Settle are not blocked during the off time.
    chores_.push_back([this, index, offMs, comingBack = std::move(comingBack)] {
        Unplug(index);
        std::this_thread::sleep_for(std::chrono::milliseconds(offMs));
        if (comingBack) comingBack();
        Replug(index);
    });
    keeperWake_.notify_all();
}

void UsbTestbed::Settle() {
    std::unique_lock lock(choresMutex_);
    // The keeper notifies after every chore, so this wakes once the queue is empty and no chore is
    // still running.
    keeperWake_.wait(lock, [this] { return chores_.empty() && !busy_; });
}

void UsbTestbed::RunKeeper() {
    std::unique_lock lock(choresMutex_);
    while (true) {
        keeperWake_.wait(lock, [this] { return stopping_ || !chores_.empty(); });
        // Reached only when woken with an empty queue, which the wait permits only once stopping_
        // is set.
        if (chores_.empty()) return;
        auto chore = std::move(chores_.front());
        chores_.pop_front();
        // busy_ covers the time the chore runs with the lock released, when the queue alone
        // already looks empty to Settle.
        busy_ = true;
        lock.unlock();
        chore();
        lock.lock();
        busy_ = false;
        keeperWake_.notify_all();
    }
}

UsbfsDevice& UsbTestbed::Device(int index) {
    std::lock_guard lock(mutex_);
    // The reference stays valid after an unplug, since devices_ keeps every UsbfsDevice until the
    // testbed ends.
    return *current_.at(static_cast<std::size_t>(index));
}

int UsbTestbed::Departures(int index) {
    std::lock_guard lock(mutex_);
    return plugs_.at(static_cast<std::size_t>(index)).departures;
}

std::string UsbTestbed::NodeOf(int index) const {
    const Plugged& plug = plugs_.at(static_cast<std::size_t>(index));
    // Uses the current device number, so the path changes after each replug.
    return "/dev/bus/usb/" + Padded3(plug.identity.bus) + "/" + Padded3(plug.devnum);
}

std::string UsbTestbed::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    // Copied into a std::string so the gchar buffer can be freed at once.
    std::string text = root;
    g_free(root);
    return text;
}

}  // namespace usbfs_test
