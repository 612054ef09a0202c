#pragma once
// The camera model of camsim behind USB endpoints: telegrams arrive on the control-out
// endpoint, answers (after the camera's delay) and end-of-image messages leave on the
// control-in endpoint one telegram per transfer, images leave on the bulk or
// isochronous image endpoint. A REBOOT answer that has been read, or an unplug fault,
// takes the camera off the bus; `leftBus` then tells the host of the device.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "camsim/camera.h"
#include "tests/usblib/usb_camera/usb_function.h"

namespace usb_camera {

class CameraFunction final : public UsbFunction {
public:
    CameraFunction(int index, const camsim::Settings& settings);

    void SetLeftBusHandler(std::function<void()> leftBus) { leftBus_ = std::move(leftBus); }
    // Powers the camera up again on the bus (after a reboot or unplug).
    void ComeBack();

    void Out(uint8_t endpoint, std::span<const uint8_t> data) override;
    std::optional<std::size_t> In(uint8_t endpoint, std::span<uint8_t> room) override;
    void SelectAltSetting(int setting) override;
    void ResetEndpoint(uint8_t endpoint) override;
    bool OnBus() const override;

    // Telegram codes the camera received, in order (for tests).
    std::vector<uint16_t> ReceivedCodes() const;
    template <typename F>
    auto WithCamera(F f) {
        std::lock_guard lock(mutex_);
        return f(camera_);
    }

private:
    struct Message {
        std::vector<uint8_t> bytes;
        std::size_t taken = 0;
        std::chrono::steady_clock::time_point readyAt;
        bool restartWhenTaken = false;
    };
    void LeaveBusLocked();
    std::optional<std::size_t> ControlInLocked(std::span<uint8_t> room);
    std::optional<std::size_t> ImageInLocked(std::span<uint8_t> room);

    mutable std::mutex mutex_;
    camsim::Camera camera_;
    std::function<void()> leftBus_;
    bool onBus_ = true;
    int altSetting_ = 0;
    std::deque<Message> controlIn_;
    std::vector<uint16_t> received_;
};

}  // namespace usb_camera
