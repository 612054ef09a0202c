#pragma once
// The endpoints of an open record: which does what, and how a fresh open sets them up.
#include <cstdint>

#include "usblib/frame/device_table.h"

namespace tz3usb {

// Assigns the endpoint roles of the current alternate setting (control in and out,
// bulk or isochronous image in), aborts and resets each, and tells the driver the
// image endpoint's transfer size.
void FindEndpoints(DeviceEntry& entry);
// The image endpoint of the current setting: bulk if set, else isochronous; may be none.
usbdev::CCyUSBEndPoint* ImageEndpoint(const DeviceEntry& entry);
// Tells the driver the transfer size of the image endpoint.
void SetImageTransferSize(DeviceEntry& entry, uint32_t bytes);

// Reads and discards what the camera left in the image endpoint from an earlier session.
void DrainImageEndpoint(DeviceEntry& entry);
// The kit time-outs and the control endpoints' transfer size of a fresh open.
void SetEndpointTimeouts(DeviceEntry& entry);

}  // namespace tz3usb
