#pragma once
// An emulated bus with a gate on the image endpoints, for tests that need an image to
// stop at a known block: from the n-th image data request on, requests are held (left
// pending, no data) until the endpoint is aborted, which completes them as cancelled.
// Everything else goes to the emulated camera unchanged. A hook can also run before a
// given image request reaches the camera (to pull the cable mid-image, say), and the
// camera's end-of-image messages can be lost on their way to a blocking read.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "camsim/settings.h"
#include "usblib/device/backends/sim/emulated_bus.h"
#include "usblib/device/usb_bus.h"

namespace imagetest {

class ImageGate {
public:
    // Image requests from number `first` on (0-based, counted from now) are held.
    void HoldFrom(uint32_t first);
    void StopHolding();
    // Runs `hook` just before image request number `request` goes to the camera.
    void BeforeRequest(uint32_t request, std::function<void()> hook);
    // While set, a blocking read of the control-in pipe that brings IMAGE_TRANSFER_DONE_MSG
    // receives nothing instead, as if the message never came.
    void LoseImageEnds(bool lose) { loseImageEnds_.store(lose); }
    bool LosesImageEnds() const { return loseImageEnds_.load(); }
    // Waits until `count` image requests have been made; false after `timeoutMs`.
    bool WaitForRequests(uint32_t count, uint32_t timeoutMs = 10000);
    uint32_t Requests();

    // Device side: true when the request is held (the gate then owns its completion).
    bool TakeOrHold(usbdev::Overlapped& overlapped);
    void CancelHeld();
    // Cancels this one request if the gate holds it; false when it does not.
    bool CancelHeld(usbdev::Overlapped& overlapped);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    uint32_t requests_ = 0;
    std::optional<uint32_t> holdFrom_;
    std::vector<usbdev::Overlapped*> held_;
    std::optional<uint32_t> hookAt_;
    std::function<void()> hook_;
    std::atomic<bool> loseImageEnds_{false};
};

class GatedBus final : public usbdev::UsbBus {
public:
    GatedBus(const camsim::Settings& settings, std::shared_ptr<ImageGate> gate)
        : inner_(settings), gate_(std::move(gate)) {}

    int PresentDeviceCount() override { return inner_.PresentDeviceCount(); }
    bool IsPresent(int deviceNumber) override { return inner_.IsPresent(deviceNumber); }
    std::unique_ptr<usbdev::BackendDevice> Open(int deviceNumber, std::string* whyNot = nullptr) override;
    std::string Name() const override { return "gated emulated"; }
    std::string NamedObjectKey() const override { return inner_.NamedObjectKey(); }

    usbdev::sim::SimBusState& State() { return inner_.State(); }

private:
    usbdev::sim::EmulatedBus inner_;
    std::shared_ptr<ImageGate> gate_;
};

}  // namespace imagetest
