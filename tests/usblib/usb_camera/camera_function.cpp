#include "tests/usblib/usb_camera/camera_function.h"

#include <algorithm>
#include <cstring>

#include "protocol/telegram.h"
#include "usblib/device/backends/sim/endpoint_layout.h"

namespace usb_camera {

namespace layout = usbdev::sim;

CameraFunction::CameraFunction(int index, const camsim::Settings& settings) : camera_(index, settings, nullptr) {}

void CameraFunction::ComeBack() {
    std::lock_guard lock(mutex_);
    onBus_ = true;
    altSetting_ = 0;
}

bool CameraFunction::OnBus() const {
    std::lock_guard lock(mutex_);
    return onBus_;
}

std::vector<uint16_t> CameraFunction::ReceivedCodes() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void CameraFunction::LeaveBusLocked() {
    if (!onBus_) return;
    onBus_ = false;
    controlIn_.clear();
    camera_.Restart();
    if (leftBus_) leftBus_();
}

void CameraFunction::Out(uint8_t endpoint, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (endpoint != layout::kControlOut || !onBus_) return;
    received_.push_back(protocol::TelegramCode(data));
    const camsim::Reply reply = camera_.HandleTelegram(data);
    if (reply.leaveBus) {
        LeaveBusLocked();
        return;
    }
    const auto readyAt = std::chrono::steady_clock::now() + std::chrono::microseconds(reply.delayUs);
    if (reply.size != 0) {
        const auto bytes = reply.Bytes();
        controlIn_.push_back({{bytes.begin(), bytes.end()}, 0, readyAt, reply.rebootAfterAnswer});
    }
    // Isochronous images stream out as soon as they are asked for, so their end-of-image
    // message follows the answer; over bulk it follows the image's last byte.
    if (altSetting_ == layout::kIsoImageSetting) {
        const auto done = camsim::ImageTransferDoneMessage();
        for (uint32_t i = 0; i < reply.imagesStarted; ++i) controlIn_.push_back({{done.begin(), done.end()}, 0, readyAt, false});
    }
}

std::optional<std::size_t> CameraFunction::In(uint8_t endpoint, std::span<uint8_t> room) {
    std::lock_guard lock(mutex_);
    if (!onBus_) return std::nullopt;
    if (endpoint == layout::kControlIn) return ControlInLocked(room);
    if (endpoint == layout::ImageEndpointOfSetting(altSetting_)) return ImageInLocked(room);
    return std::nullopt;
}

std::optional<std::size_t> CameraFunction::ControlInLocked(std::span<uint8_t> room) {
    if (controlIn_.empty() || controlIn_.front().readyAt > std::chrono::steady_clock::now()) return std::nullopt;
    Message& message = controlIn_.front();
    // Each telegram is its own transfer: it ends with a short packet, and what a read
    // has no room for stays for the next read.
    const std::size_t n = std::min(room.size(), message.bytes.size() - message.taken);
    std::memcpy(room.data(), message.bytes.data() + message.taken, n);
    message.taken += n;
    if (message.taken == message.bytes.size()) {
        const bool restart = message.restartWhenTaken;
        controlIn_.pop_front();
        if (restart) LeaveBusLocked();
    }
    return n;
}

std::optional<std::size_t> CameraFunction::ImageInLocked(std::span<uint8_t> room) {
    if (!camera_.HasImageData()) {
        // An isochronous packet passes with no data; a bulk transfer waits.
        if (altSetting_ == layout::kIsoImageSetting) return 0;
        return std::nullopt;
    }
    const auto read = camera_.ReadImageData(room.data(), room.size());
    if (read.imageEnded && altSetting_ != layout::kIsoImageSetting) {
        const auto done = camsim::ImageTransferDoneMessage();
        controlIn_.push_back({{done.begin(), done.end()}, 0, std::chrono::steady_clock::now(), false});
    }
    return read.bytes;
}

void CameraFunction::SelectAltSetting(int setting) {
    std::lock_guard lock(mutex_);
    altSetting_ = setting;
}

void CameraFunction::ResetEndpoint(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    if (endpoint == layout::kControlIn) {
        controlIn_.clear();
    } else if (endpoint == layout::kBulkImageIn || endpoint == layout::kIsoImageIn) {
        camera_.DropImageData();
    }
}

}  // namespace usb_camera
