#include "usblib/image/image_command_failure.h"

#include <vector>

#include "protocol/error_words.h"
#include "usblib/command/device_presence.h"
#include "usblib/command/rw_usb.h"
#include "usblib/image/image_commands.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

namespace usb = protocol::usb;

// A bulk image endpoint is read until a short wait brings nothing more. Bounded: a camera
// that keeps sending after it was told to stop is not waited out here; the next image's
// end-of-image check catches what it spoils.
constexpr uint32_t kDrainWaitMs = 20;
constexpr uint32_t kDrainReadBytes = 64 * 1024;
constexpr int kMaxDrainReads = 64;

uint32_t DrainBulkImage(DeviceEntry& entry, uint8_t endpoint) {
    std::vector<uint8_t> scratch(kDrainReadBytes);
    uint32_t dropped = 0;
    for (int i = 0; i < kMaxDrainReads; ++i) {
        uint32_t length = kDrainReadBytes;
        if (!ReadIfWaiting(*entry.UsbDevice, endpoint, scratch.data(), &length, kDrainWaitMs) || length == 0) break;
        dropped += length;
    }
    return dropped;
}

}  // namespace

uint32_t ImageCommandFailure(DeviceEntry& entry, usbdev::CCyUSBEndPoint& imageEndpoint, uint32_t commandResult) {
    if (entry.thread_running.load() == 0) return usb::kCancelled;
    if (commandResult == usb::kDeviceNotFound || DeviceHasLeft(entry)) return usb::kDeviceNotFound;
    // A refusal (the camera's own error word) carried nothing out: nothing comes.
    if (!usb::AnswerMayStillCome(commandResult)) return commandResult;
    void* const handle = entry.handle.load();
    // The camera drops the images it has not sent yet; the endpoint's abort and reset drop
    // what the driver holds, and the reads after them what was already on its way.
    Send_Cancel_Image(handle);
    usbdev::BackendDevice& driver = *entry.UsbDevice->Driver();
    driver.AbortPipe(imageEndpoint.Address);
    driver.ResetPipe(imageEndpoint.Address);
    const uint32_t dropped =
        imageEndpoint.Attributes == usbdev::EndpointType::Bulk ? DrainBulkImage(entry, imageEndpoint.Address) : 0;
    LogMessage(kLogError, handle, "Image: request failed with 0x%x; camera told to cancel, %u bytes dropped",
               commandResult, dropped);
    if (DeviceHasLeft(entry)) return usb::kDeviceNotFound;
    return commandResult;
}

}  // namespace tz3usb
