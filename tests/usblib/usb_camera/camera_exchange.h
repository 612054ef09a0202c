#pragma once
// What a backend test does with a camera over its endpoints, whichever host controller
// is emulated beneath: telegrams in and out as the library's transport sends them, the
// camera's serial number, its test picture, and waiting for news that comes a little
// later (hotplug, a camera back from a reboot).
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <thread>
#include <vector>

#include "camsim/image_source.h"
#include "protocol/telegram.h"
#include "usblib/device/backends/sim/endpoint_layout.h"
#include "usblib/device/usb_bus.h"

namespace camera_exchange {

inline constexpr uint32_t kTimeoutMs = 2000;

// Polls `condition` for up to a few seconds.
template <typename Condition>
bool Eventually(Condition condition) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::vector<uint8_t> Telegram(uint16_t code, uint16_t size) {
    std::vector<uint8_t> t(size, 0);
    protocol::WriteU16(t.data(), code);
    protocol::WriteU16(t.data() + 2, size);
    protocol::CompleteChecksum(t);
    return t;
}

// One command and its answer over the telegram pipes, as the library's transport does.
inline std::vector<uint8_t> Exchange(usbdev::BackendDevice& device, std::vector<uint8_t> command) {
    namespace layout = usbdev::sim;
    uint32_t length = static_cast<uint32_t>(command.size());
    if (!device.Transfer(layout::kControlOut, command.data(), length, kTimeoutMs)) return {};
    std::vector<uint8_t> answer(protocol::kTransferBufferSize);
    length = static_cast<uint32_t>(answer.size());
    if (!device.Transfer(layout::kControlIn, answer.data(), length, kTimeoutMs)) return {};
    answer.resize(length);
    return answer;
}

// The serial number in a GET_CAMERA_TYPE answer; 0 when it is not one.
inline uint32_t SerialInAnswer(std::span<const uint8_t> answer) {
    if (answer.size() < 12 ||
        protocol::TelegramCode(answer) != protocol::ResponseCodeFor(protocol::code::GET_CAMERA_TYPE))
        return 0;
    return protocol::ReadU32(answer.data() + 8);
}

inline uint32_t SerialOf(usbdev::BackendDevice& device) {
    return SerialInAnswer(Exchange(device, Telegram(protocol::code::GET_CAMERA_TYPE, 5)));
}

// `bytes` hold the camera's test picture from pixel `firstPixel` on.
inline void ExpectPicture(std::span<const uint8_t> bytes, uint32_t imageNumber, uint64_t firstPixel = 0) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t pixel = protocol::ReadU16(bytes.data() + i);
        if (pixel != camsim::PatternPixel(firstPixel + i / 2, imageNumber)) {
            ADD_FAILURE() << "pixel " << i / 2 << " is " << pixel;
            return;
        }
    }
}

}  // namespace camera_exchange
