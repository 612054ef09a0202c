#pragma once
// The USB kit's device object and endpoint classes, as the library frame uses them:
// a device object is created unopened, opens camera n of the bus, exposes the driver
// handle, the high-speed flag and the endpoint list of the current alternate setting,
// and wraps each endpoint with a blocking transfer, abort, reset and transfer size.
// Driver requests (asynchronous transfer, abort, reset, frame number, transfer size)
// go to Driver(). Everything here sits on usb_bus.h and works with either backend.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "usblib/device/usb_bus.h"

namespace usbdev {

class UsbDeviceObject;

class CCyUSBEndPoint {
public:
    virtual ~CCyUSBEndPoint() = default;

    uint8_t Address = 0;
    EndpointType Attributes = EndpointType::Control;  // 1 iso, 2 bulk, 3 interrupt
    uint16_t MaxPktSize = 0;
    // Milliseconds, for XferData; a host thread may change it while another transfers.
    std::atomic<uint32_t> TimeOut{10000};

    // Blocking transfer of up to `length` bytes within TimeOut; `length` becomes the
    // bytes moved. False on time-out or error.
    bool XferData(uint8_t* buffer, uint32_t& length);
    bool Abort();
    bool Reset();
    // Transfer size, taken up to whole packets.
    void SetXferSize(uint32_t bytes);
    bool IsIn() const { return (Address & 0x80) != 0; }

protected:
    friend class UsbDeviceObject;
    BackendDevice* device_ = nullptr;
};

class CCyControlEndPoint : public CCyUSBEndPoint {};
class CCyBulkEndPoint : public CCyUSBEndPoint {};
class CCyIsocEndPoint : public CCyUSBEndPoint {};
class CCyInterruptEndPoint : public CCyUSBEndPoint {};

// Opaque driver handle: the value handed to the library's callers as the camera
// handle. Stable from Open to Close, also across a change of alternate setting.
using DriverHandle = void*;

class UsbDeviceObject {
public:
    // Created for the camera's device class on `bus`, not opened. The bus outlives it.
    explicit UsbDeviceObject(UsbBus& bus);
    ~UsbDeviceObject();
    UsbDeviceObject(const UsbDeviceObject&) = delete;
    UsbDeviceObject& operator=(const UsbDeviceObject&) = delete;

    bool Open(int deviceNumber);
    void Close();
    bool IsOpen() const { return backend_ != nullptr; }
    int DeviceCount();                 // present devices of the class (0..255)

    DriverHandle Handle() const { return handle_; }
    bool bHighSpeed() const;

    int EndPointCount() const { return static_cast<int>(endpoints_.size()); }
    CCyUSBEndPoint* EndPoint(int index) const;       // 0: default control endpoint
    CCyBulkEndPoint* BulkInEndPt() const { return firstBulkIn_; }  // the first bulk IN

    int AltIntfcCount() const;         // highest alternate setting number
    int AltIntfc() const;
    // Selects setting `a` keeping the handle; endpoints are rebuilt. False if refused.
    bool SetAltIntfc(int setting);

    // Driver requests on the handle.
    BackendDevice* Driver() const { return backend_.get(); }
    // Why the last Open failed (busy, permission), empty otherwise.
    const std::string& OpenFailure() const { return openFailure_; }

private:
    void RebuildEndpoints();

    UsbBus& bus_;
    std::unique_ptr<BackendDevice> backend_;
    std::vector<std::unique_ptr<CCyUSBEndPoint>> endpoints_;
    // Endpoints of an earlier alternate setting, kept until Close for callers that still hold them.
    std::vector<std::unique_ptr<CCyUSBEndPoint>> retired_;
    CCyBulkEndPoint* firstBulkIn_ = nullptr;
    DriverHandle handle_ = nullptr;
    std::string openFailure_;
};

}  // namespace usbdev
