/*
 * Emulates usbfs for one device node. umockdev hands each ioctl of the preloaded process to
 * HandleIoctl, which answers capabilities, claim, alternate setting, clear-halt and URB requests
 * and moves URB data to and from a UsbFunction. An OUT URB goes to the function at once and
 * completes; an IN URB waits in pending_ until a submit or a reap finds data for it, oldest first
 * per endpoint. Finished URBs wait in reapable_ under their client until that client reaps them. A
 * discard, a new alternate setting, Disconnect or the function leaving the bus ends pending URBs
 * with an error status.
 */
#include "tests/usblib/libusb_backend/usbfs_device.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

namespace usbfs_test {

namespace {

// How long a reap that finds nothing waits before it says EAGAIN: short enough that
// completions come promptly, long enough that libusb's reap loop idles.
constexpr std::chrono::microseconds kIdleReapWait{1000};

// What a current kernel with an xHCI controller offers; with scatter-gather libusb
// hands each bulk transfer to the kernel as one URB of its full size.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// usbfs URB type to the endpoint type of the descriptors.
uint8_t EndpointTypeOf(uint8_t urbType) {
    // Gives the transfer-type values of endpoint descriptors (1 isochronous, 2 bulk, 3 interrupt);
    // control and any other URB type map to 0.
    switch (urbType) {
    case USBDEVFS_URB_TYPE_ISO:
        return 1;
    case USBDEVFS_URB_TYPE_BULK:
        return 2;
    case USBDEVFS_URB_TYPE_INTERRUPT:
        return 3;
    default:
        return 0;
    }
}

// Reads the resolved bytes as the usbfs URB record; the data must span at least a usbdevfs_urb.
usbdevfs_urb* View(UMockdevIoctlData* urb) { return reinterpret_cast<usbdevfs_urb*>(urb->data); }

void Answer(UMockdevIoctlClient* client, long result, int error = 0) {
    // Ends the client's blocked ioctl with `result`, and with `error` as its errno.
    umockdev_ioctl_client_complete(client, result, error);
}

// The value an integer-argument request points at (interface or endpoint number).
std::optional<unsigned> UnsignedArgument(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    // Follows the argument as a pointer to one unsigned in the client's memory; an unreadable
    // pointer gives nullopt.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    unsigned value = 0;
    std::memcpy(&value, data->data, sizeof value);
    g_object_unref(data);
    return value;
}

}  // namespace

UsbfsDevice::UsbfsDevice(UsbFunction& function, std::vector<std::vector<EndpointInfo>> settings)
    : function_(function), settings_(std::move(settings)), handler_(umockdev_ioctl_base_new()) {
    // The device itself is the signal data, so the destructor must disconnect both handlers before
    // the object goes away.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbfsDevice::OnClientVanished), this);
}

UsbfsDevice::~UsbfsDevice() {
    // Disconnected before the lock is taken, so no new ioctl callback can start on a
    // half-destroyed device.
    g_signal_handlers_disconnect_by_data(handler_, this);
    std::lock_guard lock(mutex_);
    for (Urb& urb : pending_) Release(urb);
    for (auto& [client, urbs] : reapable_) {
        for (Urb& urb : urbs) Release(urb);
    }
    g_object_unref(handler_);
}

void UsbfsDevice::Release(Urb& urb) {
    if (urb.buffer != nullptr) g_object_unref(urb.buffer);
    if (urb.urb != nullptr) g_object_unref(urb.urb);
    // Both fields are nulled, so releasing the same Urb again does nothing.
    urb.buffer = urb.urb = nullptr;
}

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<UsbfsDevice*>(self)->HandleIoctl(client);
}

void UsbfsDevice::OnClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<UsbfsDevice*>(self);
    std::lock_guard lock(device->mutex_);
    // A closed file descriptor takes its URBs and its claim with it.
    for (auto it = device->pending_.begin(); it != device->pending_.end();) {
        if (it->client == client) {
            Release(*it);
            it = device->pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (auto it = device->reapable_.find(client); it != device->reapable_.end()) {
        for (Urb& urb : it->second) Release(urb);
        device->reapable_.erase(it);
    }
    if (device->claimedBy_ == client) device->claimedBy_ = nullptr;
}

gboolean UsbfsDevice::HandleIoctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    // Reap and discard come before the connected_ check, so a client can still collect and cancel
    // its URBs after the device has left, as the REAP_AFTER_DISCONNECT capability promises.
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        Reap(client);
        return TRUE;
    }
    if (request == USBDEVFS_DISCARDURB) {
        Discard(client);
        return TRUE;
    }
    {
        std::lock_guard lock(mutex_);
        // Every other request fails with ENODEV once the device is gone.
        if (!connected_) {
            Answer(client, -1, ENODEV);
            return TRUE;
        }
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError* error = nullptr;
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                              sizeof kCapabilities, &error);
        if (data == nullptr) {
            g_clear_error(&error);
            Answer(client, -1, EFAULT);
            return TRUE;
        }
        // Written straight into the client's memory; the request itself returns 0.
        std::memcpy(data->data, &kCapabilities, sizeof kCapabilities);
        g_object_unref(data);
        Answer(client, 0);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
        Claim(client);
        return TRUE;
    case USBDEVFS_RELEASEINTERFACE: {
        std::lock_guard lock(mutex_);
        if (claimedBy_ == client) claimedBy_ = nullptr;
        Answer(client, 0);
        return TRUE;
    }
    case USBDEVFS_SETINTERFACE:
        SetInterface(client);
        return TRUE;
    case USBDEVFS_CLEAR_HALT:
        ClearHalt(client);
        return TRUE;
    case USBDEVFS_SUBMITURB:
        Submit(client);
        return TRUE;
    case USBDEVFS_RESETEP:
    // Accepted and answered without effect on the function or on pending URBs.
    case USBDEVFS_RESET:
        Answer(client, 0);
        return TRUE;
    // Every request gets its answer here, unknown ones with ENOTTY, so TRUE is returned on every
    // path.
    default:
        Answer(client, -1, ENOTTY);
        return TRUE;
    }
}

void UsbfsDevice::Claim(UMockdevIoctlClient* client) {
    const std::optional<unsigned> interface = UnsignedArgument(client);
    std::lock_guard lock(mutex_);
    // Only interface 0 exists. A second claim by the same client succeeds, while a claim by
    // another client fails with EBUSY until the first releases it or closes.
    if (!interface || *interface != 0) {
        Answer(client, -1, ENOENT);
    } else if (claimedBy_ != nullptr && claimedBy_ != client) {
        Answer(client, -1, EBUSY);
    } else {
        claimedBy_ = client;
        Answer(client, 0);
    }
}

void UsbfsDevice::SetInterface(UMockdevIoctlClient* client) {
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(usbdevfs_setinterface), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        Answer(client, -1, EFAULT);
        return;
    }
    // Copied out before the data is released.
    const auto request = *reinterpret_cast<const usbdevfs_setinterface*>(data->data);
    g_object_unref(data);
    std::lock_guard lock(mutex_);
    // With two settings, altsetting 0 and 1 pass and 2 gets EINVAL.
    if (request.interface != 0 || request.altsetting >= settings_.size()) {
        Answer(client, -1, EINVAL);
        return;
    }
    // The endpoints of the old setting are disabled, which kills their URBs.
    EndAllLocked(-ESHUTDOWN);
    altSetting_ = static_cast<int>(request.altsetting);
    function_.SelectAltSetting(altSetting_);
    Answer(client, 0);
}

void UsbfsDevice::ClearHalt(UMockdevIoctlClient* client) {
    const std::optional<unsigned> endpoint = UnsignedArgument(client);
    std::lock_guard lock(mutex_);
    if (!endpoint) {
        Answer(client, -1, EFAULT);
        return;
    }
    // Counted per endpoint byte whether or not the endpoint exists; tests read it through
    // ClearHaltCount.
    ++clearHalts_[static_cast<uint8_t>(*endpoint)];
    function_.ResetEndpoint(static_cast<uint8_t>(*endpoint));
    Answer(client, 0);
}

bool UsbfsDevice::EndpointExistsLocked(uint8_t address, uint8_t type) const {
    // Only the current alternate setting is searched, so an URB for an endpoint of another setting
    // fails with ENOENT.
    const auto& endpoints = settings_[static_cast<std::size_t>(altSetting_)];
    return std::any_of(endpoints.begin(), endpoints.end(),
                       [&](const EndpointInfo& e) { return e.address == address && e.type == type; });
}

void UsbfsDevice::Submit(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong clientAddress = 0;
    // The argument's first bytes are the client's own URB pointer, kept to match a later discard
    // to this URB.
    std::memcpy(&clientAddress, arg->data, sizeof clientAddress);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
    if (data != nullptr && View(data)->type == USBDEVFS_URB_TYPE_ISO && View(data)->number_of_packets > 0) {
        // The packet table follows the URB; its length is known only now, so fetch the
        // URB again together with its table.
        const std::size_t packets = static_cast<std::size_t>(View(data)->number_of_packets);
        g_object_unref(data);
        umockdev_ioctl_data_reload(arg, &error);
        // The reload refreshes the argument from the client's memory, and the saved pointer is put
        // back so the second resolve follows the same client address.
        std::memcpy(arg->data, &clientAddress, sizeof clientAddress);
        data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb) + packets * sizeof(usbdevfs_iso_packet_desc),
                                           &error);
    }
    if (data == nullptr) {
        g_clear_error(&error);
        Answer(client, -1, EFAULT);
        return;
    }
    Urb urb{client, data, nullptr, clientAddress};
    usbdevfs_urb* u = View(data);
    if (u->buffer_length > 0) {
        // The buffer is reached through the record's buffer field, so it is read from, and later
        // written to, the client's own buffer.
        urb.buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(u->buffer_length), &error);
        if (urb.buffer == nullptr) {
            g_clear_error(&error);
            Release(urb);
            Answer(client, -1, EFAULT);
            return;
        }
        // Taken again, since the record's bytes can change when its buffer is resolved.
        u = View(data);
    }

    std::lock_guard lock(mutex_);
    if (!EndpointExistsLocked(u->endpoint, EndpointTypeOf(u->type))) {
        Release(urb);
        Answer(client, -1, ENOENT);
        return;
    }
    // The largest buffer asked for in one URB, for tests that check how transfers are split.
    largestUrb_ = std::max(largestUrb_, static_cast<uint32_t>(u->buffer_length));
    u->actual_length = 0;
    u->status = -EINPROGRESS;
    // Endpoint bit 7 clear means OUT: the function takes the data now and the URB completes with
    // its full length. IN URBs wait in pending_.
    if ((u->endpoint & 0x80) == 0) {
        function_.Out(u->endpoint, std::span<const uint8_t>(urb.buffer ? urb.buffer->data : nullptr,
                                                            static_cast<std::size_t>(u->buffer_length)));
        u->actual_length = u->buffer_length;
        CompleteLocked(urb, 0);
    } else {
        pending_.push_back(urb);
    }
    // The submit is answered before serving, so serving cannot change the submit's result;
    // ServeLocked may then complete this URB and older ones at once.
    Answer(client, 0);
    ServeLocked();
}

bool UsbfsDevice::FillLocked(Urb& urb) {
    usbdevfs_urb* u = View(urb.urb);
    uint8_t* data = urb.buffer ? urb.buffer->data : nullptr;
    // An isochronous URB always completes: packets with no data get length 0. With three 1024-byte
    // packets and In results 512, none and 1024, the packet lengths are 512, 0 and 1024, the
    // offsets 0, 1024 and 2048, and actual_length is 1536.
    if (u->type == USBDEVFS_URB_TYPE_ISO) {
        // Packets pass at the bus's pace whether or not the device has data for them.
        std::size_t offset = 0;
        for (int k = 0; k < u->number_of_packets; ++k) {
            usbdevfs_iso_packet_desc& packet = u->iso_frame_desc[k];
            const std::size_t n = function_.In(u->endpoint, std::span<uint8_t>(data + offset, packet.length)).value_or(0);
            packet.actual_length = static_cast<unsigned>(n);
            packet.status = 0;
            // Adds up from 0, which Submit set.
            u->actual_length += static_cast<int>(n);
            offset += packet.length;
        }
        return true;
    }
    const std::optional<std::size_t> n =
        function_.In(u->endpoint, std::span<uint8_t>(data, static_cast<std::size_t>(u->buffer_length)));
    // No data yet for bulk or interrupt: the URB stays pending.
    if (!n) return false;
    u->actual_length = static_cast<int>(*n);
    return true;
}

void UsbfsDevice::ServeLocked() {
    std::set<uint8_t> waiting;  // endpoints whose oldest URB is still unfilled
    for (auto it = pending_.begin(); it != pending_.end() && connected_;) {
        const uint8_t endpoint = View(it->urb)->endpoint;
        // Once an endpoint's oldest URB cannot be filled, its later URBs are skipped too, so data
        // on each endpoint arrives in submission order.
        if (waiting.count(endpoint) == 0 && FillLocked(*it)) {
            Urb urb = *it;
            it = pending_.erase(it);
            CompleteLocked(urb, 0);
        } else {
            waiting.insert(endpoint);
            ++it;
        }
        // Checked after every step, so a function that leaves the bus while serving ends the walk
        // and all pending URBs.
        CheckFunctionLocked();
    }
}

void UsbfsDevice::CompleteLocked(Urb urb, int status) {
    View(urb.urb)->status = status;
    // The URB's references move into reapable_ under the submitting client, which alone can reap
    // it.
    reapable_[urb.client].push_back(urb);
}

void UsbfsDevice::EndAllLocked(int status) {
    // All pending URBs of every client are ended, oldest first.
    while (!pending_.empty()) {
        Urb urb = pending_.front();
        pending_.pop_front();
        CompleteLocked(urb, status);
    }
}

void UsbfsDevice::CheckFunctionLocked() {
    // A function that is no longer on the bus makes the device act as unplugged: later requests
    // fail with ENODEV.
    if (connected_ && !function_.OnBus()) {
        connected_ = false;
        EndAllLocked(-ESHUTDOWN);
    }
}

void UsbfsDevice::Disconnect() {
    std::lock_guard lock(mutex_);
    // A second Disconnect, or one after the function left, changes nothing.
    if (!connected_) return;
    connected_ = false;
    EndAllLocked(-ESHUTDOWN);
}

void UsbfsDevice::Discard(UMockdevIoctlClient* client) {
    gulong address = 0;
    std::memcpy(&address, umockdev_ioctl_client_get_arg(client)->data, sizeof address);
    std::lock_guard lock(mutex_);
    // Counted even when no URB matches, so the count is the number of discard requests.
    ++discards_;
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [&](const Urb& u) { return u.client == client && u.clientAddress == address; });
    if (it == pending_.end()) {
        Answer(client, -1, EINVAL);  // already completed: the caller reaps it as it is
        return;
    }
    Urb urb = *it;
    pending_.erase(it);
    // The discarded URB still has to be reaped, now with status -ENOENT.
    CompleteLocked(urb, -ENOENT);
    Answer(client, 0);
}

void UsbfsDevice::Reap(UMockdevIoctlClient* client) {
    std::unique_lock lock(mutex_);
    // Serving first completes URBs whose data the function has produced since the last submit.
    ServeLocked();
    if (reapable_[client].empty()) {
        lock.unlock();
        // Waits with the lock released, so other clients' ioctls and Disconnect can run meanwhile;
        // blocking and non-blocking reaps are handled alike.
        std::this_thread::sleep_for(kIdleReapWait);
        lock.lock();
        ServeLocked();
    }
    auto& ready = reapable_[client];
    if (ready.empty()) {
        // EAGAIN tells the caller to reap again later; ENODEV tells it the device is gone and
        // nothing is left for it.
        Answer(client, -1, connected_ ? EAGAIN : ENODEV);
        return;
    }
    Urb urb = ready.front();
    ready.pop_front();
    GError* error = nullptr;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*), &error);
    if (slot == nullptr) {
        g_clear_error(&error);
        Release(urb);
        Answer(client, -1, EFAULT);
        return;
    }
    // Hands the URB back to the client: its record (status, lengths, packet table) and
    // its data are written into the client's memory when the request completes.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    Answer(client, 0);
    g_object_unref(slot);
    // Drops this device's references once the record has been handed over; the URB is no longer
    // kept anywhere.
    Release(urb);
}

int UsbfsDevice::ClearHaltCount(uint8_t endpoint) const {
    std::lock_guard lock(mutex_);
    const auto it = clearHalts_.find(endpoint);
    // An endpoint that was never cleared counts 0.
    return it == clearHalts_.end() ? 0 : it->second;
}

int UsbfsDevice::DiscardCount() const {
    std::lock_guard lock(mutex_);
    return discards_;
}

std::size_t UsbfsDevice::PendingUrbCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

}  // namespace usbfs_test

namespace usbfs_test {

uint32_t UsbfsDevice::LargestUrb() const {
    std::lock_guard lock(mutex_);
    return largestUrb_;
}

}  // namespace usbfs_test
