#include "usblib/device/usb_device_object.h"

#include <algorithm>
#include <atomic>

namespace usbdev {
namespace {

// Handles are numbers that never repeat in a process, so that a stale handle of a
// closed device can never name a device opened later.
DriverHandle NextHandle() {
    static std::atomic<uintptr_t> next{1};
    return reinterpret_cast<DriverHandle>(next.fetch_add(1) << 4);
}

std::unique_ptr<CCyUSBEndPoint> MakeEndpoint(EndpointType type) {
    switch (type) {
        case EndpointType::Bulk: return std::make_unique<CCyBulkEndPoint>();
        case EndpointType::Isochronous: return std::make_unique<CCyIsocEndPoint>();
        case EndpointType::Interrupt: return std::make_unique<CCyInterruptEndPoint>();
        case EndpointType::Control: break;
    }
    return std::make_unique<CCyControlEndPoint>();
}

}  // namespace

bool CCyUSBEndPoint::XferData(uint8_t* buffer, uint32_t& length) {
    if (device_ == nullptr) {
        length = 0;
        return false;
    }
    return device_->Transfer(Address, buffer, length, TimeOut);
}

bool CCyUSBEndPoint::Abort() {
    if (device_ == nullptr) return false;
    device_->AbortPipe(Address);
    return true;
}

bool CCyUSBEndPoint::Reset() {
    if (device_ == nullptr) return false;
    device_->ResetPipe(Address);
    return true;
}

void CCyUSBEndPoint::SetXferSize(uint32_t bytes) {
    if (device_ == nullptr) return;
    if (MaxPktSize != 0) bytes = (bytes + MaxPktSize - 1u) / MaxPktSize * MaxPktSize;
    device_->SetTransferSize(Address, bytes);
}

UsbDeviceObject::UsbDeviceObject(UsbBus& bus) : bus_(bus) {}

UsbDeviceObject::~UsbDeviceObject() { Close(); }

bool UsbDeviceObject::Open(int deviceNumber) {
    Close();
    openFailure_.clear();
    backend_ = bus_.Open(deviceNumber, &openFailure_);
    if (!backend_) return false;
    handle_ = NextHandle();
    RebuildEndpoints();
    return true;
}

void UsbDeviceObject::Close() {
    // Endpoint objects go before the device they point into.
    endpoints_.clear();
    retired_.clear();
    firstBulkIn_ = nullptr;
    backend_.reset();
    handle_ = nullptr;
}

int UsbDeviceObject::DeviceCount() { return std::clamp(bus_.PresentDeviceCount(), 0, 255); }

bool UsbDeviceObject::bHighSpeed() const { return backend_ && backend_->IsHighSpeed(); }

CCyUSBEndPoint* UsbDeviceObject::EndPoint(int index) const {
    if (index < 0 || index >= EndPointCount()) return nullptr;
    return endpoints_[static_cast<std::size_t>(index)].get();
}

int UsbDeviceObject::AltIntfcCount() const { return backend_ ? backend_->HighestAltSetting() : 0; }

int UsbDeviceObject::AltIntfc() const { return backend_ ? backend_->CurrentAltSetting() : 0; }

bool UsbDeviceObject::SetAltIntfc(int setting) {
    if (!backend_ || !backend_->SelectAltSetting(setting)) return false;
    RebuildEndpoints();
    return true;
}

void UsbDeviceObject::RebuildEndpoints() {
    // An endpoint that both settings have keeps its object (and its time-out), so that
    // a pointer to it held elsewhere, the control pipes above all, stays good. Objects
    // of endpoints that left are kept until Close, for a caller still holding one.
    std::vector<std::unique_ptr<CCyUSBEndPoint>> previous = std::move(endpoints_);
    endpoints_.clear();
    firstBulkIn_ = nullptr;
    for (const EndpointDescriptor& d : backend_->Endpoints()) {
        auto same = std::find_if(previous.begin(), previous.end(), [&d](const auto& e) {
            return e && e->Address == d.address && e->Attributes == d.type && e->MaxPktSize == d.maxPacketSize;
        });
        std::unique_ptr<CCyUSBEndPoint> endpoint;
        if (same != previous.end()) {
            endpoint = std::move(*same);
        } else {
            endpoint = MakeEndpoint(d.type);
            endpoint->Address = d.address;
            endpoint->Attributes = d.type;
            endpoint->MaxPktSize = d.maxPacketSize;
            endpoint->device_ = backend_.get();
        }
        if (firstBulkIn_ == nullptr && d.type == EndpointType::Bulk && d.IsIn()) {
            firstBulkIn_ = static_cast<CCyBulkEndPoint*>(endpoint.get());
        }
        endpoints_.push_back(std::move(endpoint));
    }
    for (auto& left : previous) {
        if (left) retired_.push_back(std::move(left));
    }
}

}  // namespace usbdev
