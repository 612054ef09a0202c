#pragma once
// A bus with scripted cameras for tests that link the library's code directly: every
// command written to the control-out endpoint is handed to `respond`, whose chunks the
// control-in endpoint then delivers one per transfer. The image endpoint never delivers
// data, so an image transfer waits until its endpoint is aborted.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "protocol/telegram.h"
#include "usblib/device/usb_bus.h"

namespace tz3test {

using Bytes = std::vector<uint8_t>;

// A telegram with the given code and size (parameters zero unless given), checksum set.
inline Bytes Telegram(uint16_t code, uint16_t size, const Bytes& parameters = {}) {
    Bytes t(size, 0);
    protocol::WriteU16(t.data(), code);
    protocol::WriteU16(t.data() + 2, size);
    for (std::size_t i = 0; i < parameters.size() && 4 + i < size; ++i) t[4 + i] = parameters[i];
    protocol::CompleteChecksum(t);
    return t;
}

inline Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The answer a camera gives to the library's own telegrams at open, and an empty OK
// answer of `size` bytes to anything else.
inline std::vector<Bytes> DefaultAnswer(const Bytes& command) {
    const uint16_t code = protocol::TelegramCode(command);
    const uint16_t answer = protocol::ResponseCodeFor(code);
    switch (code) {
        case protocol::code::GET_CL_CONFIGURATION:
        case protocol::code::SET_CL_CONFIGURATION:
            return {Telegram(answer, 12, {0x00, 0x5A, 0x62, 0x02, 0x04, 0x08, 0x00})};
        case protocol::code::GET_CL_BAUDRATE:
            return {Telegram(answer, 9, {0x00, 0xC2, 0x01, 0x00})};
        case protocol::code::GET_USB_INTERFACE_PARAMS:
            return {Telegram(answer, 13, {0x03, 0x00, 0x00, 0x00})};
        case protocol::code::CANCEL_IMAGE_TRANSFER:
            return {Telegram(answer, 7)};
        case protocol::code::GET_CAMERA_TYPE:
            return {Telegram(answer, 13, {0x01, 0x00, 0x02, 0x00, 0x87, 0xD6, 0x12, 0x00})};
        default:
            return {Telegram(answer, 5)};
    }
}

struct CameraScript {
    std::mutex lock;
    std::function<std::vector<Bytes>(const Bytes&)> respond = DefaultAnswer;
    std::vector<Bytes> written;     // every command that reached the camera
    std::deque<Bytes> controlIn;    // chunks waiting to be read

    std::vector<Bytes> Written() {
        std::lock_guard<std::mutex> guard(lock);
        return written;
    }
    void Queue(const Bytes& chunk) {
        std::lock_guard<std::mutex> guard(lock);
        controlIn.push_back(chunk);
    }
};

inline constexpr uint8_t kControlOut = 0x01;
inline constexpr uint8_t kControlIn = 0x81;
inline constexpr uint8_t kImageIn = 0x82;

class ScriptedDevice final : public usbdev::BackendDevice {
public:
    explicit ScriptedDevice(CameraScript& script) : script_(script) {}
    ~ScriptedDevice() override {
        AbortPipe(kControlIn);
        AbortPipe(kImageIn);
    }

    bool IsHighSpeed() const override { return true; }
    std::vector<usbdev::EndpointDescriptor> Endpoints() const override {
        using usbdev::EndpointType;
        return {{0x00, EndpointType::Control, 64},
                {kControlOut, EndpointType::Bulk, 512},
                {kControlIn, EndpointType::Bulk, 512},
                {kImageIn, EndpointType::Bulk, 512}};
    }
    int HighestAltSetting() const override { return 0; }
    int CurrentAltSetting() const override { return 0; }
    bool SelectAltSetting(int setting) override { return setting == 0; }

    // The kit's blocking transfer: control-in gives what is queued, nothing waits.
    bool Transfer(uint8_t endpoint, uint8_t* buffer, uint32_t& length, uint32_t) override {
        std::lock_guard<std::mutex> guard(script_.lock);
        if (endpoint != kControlIn || script_.controlIn.empty()) {
            length = 0;
            return false;
        }
        length = Deliver(buffer, length);
        return true;
    }

    bool Submit(uint8_t endpoint, std::span<uint8_t> buffer, usbdev::Overlapped& overlapped, uint32_t) override {
        std::lock_guard<std::mutex> guard(script_.lock);
        overlapped.status.store(usbdev::TransferStatus::Pending);
        overlapped.bytes.store(0);
        if (endpoint == kControlOut) {
            Bytes command(buffer.begin(), buffer.end());
            script_.written.push_back(command);
            for (Bytes& chunk : script_.respond(command)) script_.controlIn.push_back(std::move(chunk));
            Complete(overlapped, static_cast<uint32_t>(buffer.size()), usbdev::TransferStatus::Completed);
            ServeWaitingRead();
            return true;
        }
        pending_.push_back({endpoint, buffer, &overlapped});
        ServeWaitingRead();
        return true;
    }

    void AbortPipe(uint8_t endpoint) override {
        std::lock_guard<std::mutex> guard(script_.lock);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->endpoint == endpoint) {
                Complete(*it->overlapped, 0, usbdev::TransferStatus::Cancelled);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void CancelTransfer(usbdev::Overlapped& overlapped) override {
        std::lock_guard<std::mutex> guard(script_.lock);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->overlapped == &overlapped) {
                Complete(overlapped, 0, usbdev::TransferStatus::Cancelled);
                pending_.erase(it);
                return;
            }
        }
    }
    void ResetPipe(uint8_t) override {}
    std::optional<uint32_t> CurrentFrameNumber() override { return 1; }
    void SetTransferSize(uint8_t, uint32_t) override {}
    bool IsPresent() const override { return true; }

private:
    struct PendingRead {
        uint8_t endpoint;
        std::span<uint8_t> buffer;
        usbdev::Overlapped* overlapped;
    };

    static void Complete(usbdev::Overlapped& overlapped, uint32_t bytes, usbdev::TransferStatus status) {
        overlapped.bytes.store(bytes);
        platform::Event* event = overlapped.event;
        overlapped.status.store(status, std::memory_order_release);
        if (event != nullptr) event->Set();
    }

    uint32_t Deliver(uint8_t* buffer, uint32_t room) {
        Bytes chunk = std::move(script_.controlIn.front());
        script_.controlIn.pop_front();
        const uint32_t bytes = std::min<uint32_t>(room, static_cast<uint32_t>(chunk.size()));
        std::copy_n(chunk.begin(), bytes, buffer);
        return bytes;
    }

    void ServeWaitingRead() {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->endpoint == kControlIn && !script_.controlIn.empty()) {
                const uint32_t bytes = Deliver(it->buffer.data(), static_cast<uint32_t>(it->buffer.size()));
                Complete(*it->overlapped, bytes, usbdev::TransferStatus::Completed);
                pending_.erase(it);
                return;
            }
        }
    }

    CameraScript& script_;
    std::vector<PendingRead> pending_;
};

// `cameras` scripted cameras that share one script; `key` gives their named objects
// names of their own (a test's own bus key).
class ScriptedBus final : public usbdev::UsbBus {
public:
    ScriptedBus(CameraScript& script, int cameras, std::string key)
        : script_(script), cameras_(cameras), key_(std::move(key)) {}
    std::string NamedObjectKey() const override { return key_; }
    int PresentDeviceCount() override { return cameras_; }
    bool IsPresent(int n) override { return n >= 0 && n < cameras_; }
    std::unique_ptr<usbdev::BackendDevice> Open(int n, std::string*) override {
        if (!IsPresent(n)) return nullptr;
        return std::make_unique<ScriptedDevice>(script_);
    }
    std::string Name() const override { return "scripted"; }

private:
    CameraScript& script_;
    int cameras_;
    std::string key_;
};

}  // namespace tz3test
