#include "usblib/frame/endpoints.h"

#include <vector>

#include "usblib/log/library_log.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

// An open's log lines carry 1 in the handle column.
void* const kOpenHandleColumn = HandleColumn(1);

}  // namespace

usbdev::CCyUSBEndPoint* ImageEndpoint(const DeviceEntry& entry) {
    return entry.BulkImageIn != nullptr ? entry.BulkImageIn : entry.IsoImageIn;
}

void SetImageTransferSize(DeviceEntry& entry, uint32_t bytes) {
    usbdev::CCyUSBEndPoint* image = ImageEndpoint(entry);
    if (image != nullptr) entry.UsbDevice->Driver()->SetTransferSize(image->Address, bytes);
}

void FindEndpoints(DeviceEntry& entry) {
    usbdev::UsbDeviceObject& device = *entry.UsbDevice;
    for (int i = 1; i < device.EndPointCount(); ++i) {
        usbdev::CCyUSBEndPoint* endpoint = device.EndPoint(i);
        const bool bulk = endpoint->Attributes == usbdev::EndpointType::Bulk;
        const bool iso = endpoint->Attributes == usbdev::EndpointType::Isochronous;
        bool image = false;
        if (bulk && endpoint->IsIn()) {
            if (endpoint == device.BulkInEndPt()) {
                entry.BulkControlIn = endpoint;
                LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: BulkControlIn found %d", i);
            } else {
                entry.BulkImageIn = endpoint;
                entry.alt_setting = 0;
                image = true;
                LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: BulkImageIn found %d", i);
            }
        } else if (bulk) {
            entry.BulkControlOut = endpoint;
            LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: BulkControlOut found %d", i);
        } else if (iso && endpoint->IsIn()) {
            entry.IsoImageIn = endpoint;
            entry.alt_setting = 1;
            image = true;
            LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: IsoImageIn found %d", i);
        } else {
            continue;
        }
        device.Driver()->AbortPipe(endpoint->Address);
        device.Driver()->ResetPipe(endpoint->Address);
        if (image) SetImageTransferSize(entry, endpoint->MaxPktSize * entry.packets_per_request);
    }
}

void DrainImageEndpoint(DeviceEntry& entry) {
    // What an earlier session left goes in one short read.
    constexpr uint32_t kDrainTimeout = 200;
    constexpr uint32_t kDrainBytes = 3000;
    usbdev::CCyUSBEndPoint* endpoint = ImageEndpoint(entry);
    if (endpoint == nullptr) return;
    endpoint->TimeOut = kDrainTimeout;
    std::vector<uint8_t> discard(kDrainBytes);
    uint32_t length = kDrainBytes;
    endpoint->XferData(discard.data(), length);
    if (entry.BulkImageIn != nullptr) {
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: BulkImageIn transfer of %d bytes", length);
    } else {
        LogMessage(kLogOpenClose, kOpenHandleColumn, "Open_Cam_Ext: IsoImageIn transfer of %d bytes", length);
    }
    endpoint->Abort();
    endpoint->Reset();
}

void SetEndpointTimeouts(DeviceEntry& entry) {
    constexpr uint32_t kControlOutTimeout = 200;
    constexpr uint32_t kControlInTimeout = 400;
    constexpr uint32_t kImageEndpointTimeout = 1500;
    constexpr uint32_t kControlTransferSize = 512;
    entry.BulkControlOut->TimeOut = kControlOutTimeout;
    entry.BulkControlIn->TimeOut = kControlInTimeout;
    if (entry.BulkImageIn != nullptr) entry.BulkImageIn->TimeOut = kImageEndpointTimeout;
    if (entry.IsoImageIn != nullptr) entry.IsoImageIn->TimeOut = kImageEndpointTimeout;
    entry.BulkControlIn->SetXferSize(kControlTransferSize);
    entry.BulkControlOut->SetXferSize(kControlTransferSize);
}

}  // namespace tz3usb
