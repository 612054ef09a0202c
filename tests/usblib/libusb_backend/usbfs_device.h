#pragma once
// An emulated usbfs device node: the umockdev ioctl handler that answers the kernel's
// USBDEVFS_* requests the way Linux does for a real device, and moves the data of the
// submitted URBs to and from a UsbFunction. libusb, unmodified, talks to it as to
// hardware. Requests arrive on umockdev's worker thread.
//
// umockdev gives the device node no poll readiness of its own (it is a plain file, always
// ready), so libusb's event thread reaps continuously; a reap that finds nothing waits a
// little before it answers EAGAIN, which keeps that loop from spinning.
#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "tests/usblib/usb_camera/usb_function.h"

namespace usbfs_test {

using usb_camera::EndpointInfo;
using usb_camera::UsbFunction;

class UsbfsDevice {
public:
    UsbfsDevice(UsbFunction& function, std::vector<std::vector<EndpointInfo>> settings);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* Handler() const { return handler_; }
    // The device leaves the bus: pending URBs end with -ESHUTDOWN, every later request
    // with ENODEV, as after an unplug.
    void Disconnect();

    // Counts of requests seen (tests look at how the backend drove the device).
    int ClearHaltCount(uint8_t endpoint) const;
    int DiscardCount() const;
    std::size_t PendingUrbCount() const;
    // The largest buffer of one URB submitted so far.
    uint32_t LargestUrb() const;

private:
    struct Urb {
        UMockdevIoctlClient* client = nullptr;
        UMockdevIoctlData* urb = nullptr;     // owned reference
        UMockdevIoctlData* buffer = nullptr;  // owned reference; null for no data
        gulong clientAddress = 0;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    static void OnClientVanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

    gboolean HandleIoctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Discard(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    void Claim(UMockdevIoctlClient* client);
    void SetInterface(UMockdevIoctlClient* client);
    void ClearHalt(UMockdevIoctlClient* client);

    bool EndpointExistsLocked(uint8_t address, uint8_t type) const;
    uint16_t MaxPacketLocked(uint8_t address) const;
    void ServeLocked();
    bool FillLocked(Urb& urb);
    void CompleteLocked(Urb urb, int status);
    void EndAllLocked(int status);
    void CheckFunctionLocked();
    static void Release(Urb& urb);

    UsbFunction& function_;
    const std::vector<std::vector<EndpointInfo>> settings_;
    UMockdevIoctlBase* handler_;

    mutable std::mutex mutex_;
    bool connected_ = true;
    int altSetting_ = 0;
    UMockdevIoctlClient* claimedBy_ = nullptr;
    std::deque<Urb> pending_;
    std::map<UMockdevIoctlClient*, std::deque<Urb>> reapable_;
    std::map<uint8_t, int> clearHalts_;
    int discards_ = 0;
    uint32_t largestUrb_ = 0;
};

}  // namespace usbfs_test
