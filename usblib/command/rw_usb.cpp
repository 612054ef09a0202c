#include "usblib/command/rw_usb.h"

#include <span>

#include "platform/event.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

constexpr int kTries = 3;

// A try fails at once when the request cannot be submitted or ends in an error (device
// gone, stall): there is nothing to wait for, and it is handled like a time-out.
bool TryTransfer(usbdev::BackendDevice& driver, uint8_t endpoint, std::span<uint8_t> buffer,
                 platform::Event& done, uint32_t tryTime, uint32_t& moved) {
    usbdev::Overlapped overlapped;
    overlapped.event = &done;
    done.ResetEvent();
    bool completed = false;
    if (driver.Submit(endpoint, buffer, overlapped)) {
        done.Wait(tryTime);
        if (overlapped.IsPending()) {
            // The overlapped record lives on this stack: the request must be over before it goes.
            driver.AbortPipe(endpoint);
        }
        // A transfer that completed as its wait ended moved its data: the telegram went out
        // or the answer came, and trying again would send it twice or drop the answer.
        completed = overlapped.status.load() == usbdev::TransferStatus::Completed;
    }
    moved = overlapped.bytes.load();
    return completed;
}

}  // namespace

uint32_t rw_usb(usbdev::UsbDeviceObject& device, uint8_t endpoint, uint8_t* buffer, uint32_t* length,
                uint32_t timeoutMs) {
    usbdev::BackendDevice* driver = device.Driver();
    void* const handle = device.Handle();
    const uint32_t size = *length;
    const uint32_t tryTime = timeoutMs / kTries;
    platform::Event done(platform::Event::Reset::Auto);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        uint32_t moved = 0;
        const bool ok = driver != nullptr && TryTransfer(*driver, endpoint, {buffer, size}, done, tryTime, moved);
        *length = moved;
        const uint16_t firstWord = protocol::ReadU16(buffer);
        if (ok) {
            LogMessage(kLogControlDone, handle, "rw_usb: transfer done 0x%04x (%d), BufLen %d", firstWord, attempt,
                       *length);
            return 0;
        }
        if (driver == nullptr || !driver->IsPresent()) {
            // A device that left the bus never answers again; its caller hears so, not "time-out".
            LogMessage(kLogError, handle, "rw_usb: device left the bus, transfer 0x%04x (%d)", firstWord, attempt);
            return protocol::usb::kDeviceNotFound;
        }
        driver->AbortPipe(endpoint);
        driver->ResetPipe(endpoint);
        LogMessage(attempt < kTries - 1 ? kLogSteps : kLogError, handle,
                   "rw_usb: timeout transfer 0x%04x (%d), BufLen %d", firstWord, attempt, *length);
    }
    return protocol::usb::kTimeout;
}

bool ReadIfWaiting(usbdev::UsbDeviceObject& device, uint8_t endpoint, uint8_t* buffer, uint32_t* length,
                   uint32_t waitMs) {
    usbdev::BackendDevice* driver = device.Driver();
    if (driver == nullptr) return false;
    platform::Event done(platform::Event::Reset::Auto);
    uint32_t moved = 0;
    const bool ok = TryTransfer(*driver, endpoint, {buffer, *length}, done, waitMs, moved);
    *length = moved;
    return ok;
}

}  // namespace tz3usb
