/*
 * Wraps each device a bus opens so a test can steer its image traffic: it can keep image-endpoint
 * submissions pending, run a hook just before a chosen request, and swallow image-done control
 * messages. GatedBus::Open gives every wrapped device the same ImageGate. GatedDevice forwards
 * every call to the inner device, except that image submits go through TakeOrHold. Aborts, resets,
 * cancels and its own destruction go through CancelHeld, which completes held transfers as
 * Cancelled. Requests are numbered under the gate's mutex, and HoldFrom and BeforeRequest count
 * from the requests already seen.
 */
#include "tests/usblib/image/gated_bus.h"

#include <algorithm>
#include <chrono>

#include "protocol/telegram.h"
#include "usblib/device/backends/sim/endpoint_layout.h"

namespace imagetest {
namespace {

bool IsImageEndpoint(uint8_t endpoint) {
    return endpoint == usbdev::sim::kBulkImageIn || endpoint == usbdev::sim::kIsoImageIn;
}

class GatedDevice final : public usbdev::BackendDevice {
public:
    GatedDevice(std::unique_ptr<usbdev::BackendDevice> inner, std::shared_ptr<ImageGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    // Held transfers never reached the inner device, so without this their waiters would block
    // after the device is gone.
    ~GatedDevice() override { gate_->CancelHeld(); }

    bool IsHighSpeed() const override { return inner_->IsHighSpeed(); }
    std::vector<usbdev::EndpointDescriptor> Endpoints() const override { return inner_->Endpoints(); }
    int HighestAltSetting() const override { return inner_->HighestAltSetting(); }
    int CurrentAltSetting() const override { return inner_->CurrentAltSetting(); }
    bool SelectAltSetting(int setting) override { return inner_->SelectAltSetting(setting); }
    bool Transfer(uint8_t endpoint, uint8_t* buffer, uint32_t& length, uint32_t timeoutMs) override {
        const bool moved = inner_->Transfer(endpoint, buffer, length, timeoutMs);
        // When the gate loses image ends, a control reply whose first 16 bits are
        // IMAGE_TRANSFER_DONE_MSG is zeroed and reported as a failed read of 0 bytes.
        if (endpoint == usbdev::sim::kControlIn && gate_->LosesImageEnds() && length >= 2 &&
            protocol::ReadU16(buffer) == protocol::code::IMAGE_TRANSFER_DONE_MSG) {
            std::fill_n(buffer, length, uint8_t{0});
            length = 0;
            return false;
        }
        return moved;
    }
    bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, usbdev::Overlapped& overlapped,
                uint32_t isoPackets) override {
        // A held submission reports success without reaching the inner device, and it finishes
        // only through CancelHeld.
        if (IsImageEndpoint(endpoint) && gate_->TakeOrHold(overlapped)) return true;
        return inner_->Submit(endpoint, buffer, overlapped, isoPackets);
    }
    void AbortPipe(uint8_t endpoint) override {
        if (IsImageEndpoint(endpoint)) gate_->CancelHeld();
        inner_->AbortPipe(endpoint);
    }
    void CancelTransfer(usbdev::Overlapped& overlapped) override {
        // Only transfers the gate is not holding are known to the inner device.
        if (!gate_->CancelHeld(overlapped)) inner_->CancelTransfer(overlapped);
    }
    void ResetPipe(uint8_t endpoint) override {
        if (IsImageEndpoint(endpoint)) gate_->CancelHeld();
        inner_->ResetPipe(endpoint);
    }
    std::optional<uint32_t> CurrentFrameNumber() override { return inner_->CurrentFrameNumber(); }
    void SetTransferSize(uint8_t endpoint, uint32_t bytes) override { inner_->SetTransferSize(endpoint, bytes); }
    bool IsPresent() const override { return inner_->IsPresent(); }

private:
    std::unique_ptr<usbdev::BackendDevice> inner_;
    std::shared_ptr<ImageGate> gate_;
};

}  // namespace

void ImageGate::HoldFrom(uint32_t first) {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts from now: with 5 requests already seen, HoldFrom(2) holds request numbers 7 and up.
    holdFrom_ = requests_ + first;
}

void ImageGate::StopHolding() {
    std::lock_guard<std::mutex> guard(lock_);
    holdFrom_.reset();
}

void ImageGate::BeforeRequest(uint32_t request, std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    // With 3 requests seen, BeforeRequest(0) runs the hook on the next request, and only once.
    hookAt_ = requests_ + request;
    hook_ = std::move(hook);
}

bool ImageGate::WaitForRequests(uint32_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    // count is a total since the gate was made, not a number of requests after this call.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_ >= count; });
}

uint32_t ImageGate::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool ImageGate::TakeOrHold(usbdev::Overlapped& overlapped) {
    std::function<void()> hook;
    bool hold = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Numbers start at 0, and each image submit gets the next one.
        const uint32_t number = requests_++;
        // Moving the hook out empties hook_, so a later match at the same number cannot rerun it.
        if (hookAt_ == number) hook = std::move(hook_);
        hold = holdFrom_ && number >= *holdFrom_;
        if (hold) {
            overlapped.bytes.store(0);
            overlapped.status.store(usbdev::TransferStatus::Pending, std::memory_order_release);
            held_.push_back(&overlapped);
        }
    }
    // Notifying and running the hook outside the lock lets the hook call gate methods without
    // deadlocking on the non-recursive mutex.
    changed_.notify_all();
    if (hook) hook();
    return hold;
}

void ImageGate::CancelHeld() {
    std::vector<usbdev::Overlapped*> held;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taking the list under the lock and signalling outside it keeps event Set calls from
        // running while lock_ is held.
        held.swap(held_);
    }
    for (usbdev::Overlapped* overlapped : held) {
        overlapped->status.store(usbdev::TransferStatus::Cancelled, std::memory_order_release);
        if (overlapped->event != nullptr) overlapped->event->Set();
    }
}

bool ImageGate::CancelHeld(usbdev::Overlapped& overlapped) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = std::find(held_.begin(), held_.end(), &overlapped);
        // false tells GatedDevice to forward the cancel to the inner device.
        if (it == held_.end()) return false;
        held_.erase(it);
    }
    overlapped.status.store(usbdev::TransferStatus::Cancelled, std::memory_order_release);
    if (overlapped.event != nullptr) overlapped.event->Set();
    return true;
}

std::unique_ptr<usbdev::BackendDevice> GatedBus::Open(int deviceNumber, std::string* whyNot) {
    auto inner = inner_.Open(deviceNumber, whyNot);
    if (inner == nullptr) return nullptr;
    // A failed inner open returns null above and leaves whyNot as the inner bus set it.
    return std::make_unique<GatedDevice>(std::move(inner), gate_);
}

}  // namespace imagetest
