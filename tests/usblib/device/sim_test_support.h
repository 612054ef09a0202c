#pragma once
// Helpers for tests that talk to the emulated camera through the device access layer:
// telegram building and one command/response exchange on the control pipes.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "camsim/settings.h"
#include "platform/event.h"
#include "protocol/telegram.h"
#include "usblib/device/backends/sim/emulated_bus.h"
#include "usblib/device/usb_device_object.h"

namespace simtest {

inline std::vector<uint8_t> Telegram(uint16_t code, std::initializer_list<uint8_t> params = {}) {
    std::vector<uint8_t> t(4);
    protocol::WriteU16(t.data(), code);
    t.insert(t.end(), params);
    t.push_back(0);
    protocol::WriteU16(t.data() + 2, static_cast<uint16_t>(t.size()));
    protocol::CompleteChecksum(t);
    return t;
}

// A range or block command: code, first and last address, then `data`.
inline std::vector<uint8_t> RangeTelegram(uint16_t code, uint32_t first, uint32_t last,
                                          const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> t(12);
    protocol::WriteU16(t.data(), code);
    protocol::WriteU32(t.data() + 4, first);
    protocol::WriteU32(t.data() + 8, last);
    t.insert(t.end(), data.begin(), data.end());
    t.push_back(0);
    protocol::WriteU16(t.data() + 2, static_cast<uint16_t>(t.size()));
    protocol::CompleteChecksum(t);
    return t;
}

inline uint32_t ErrorWordOf(const std::vector<uint8_t>& response) {
    if (response.size() < 8 || !protocol::IsErrorResponse(protocol::TelegramCode(response))) return 0;
    return protocol::ReadU32(response.data() + 4);
}

// Writes one telegram on the control-out pipe.
inline bool Write(usbdev::UsbDeviceObject& device, std::vector<uint8_t> command) {
    usbdev::CCyUSBEndPoint* controlOut = device.EndPoint(1);
    uint32_t length = static_cast<uint32_t>(command.size());
    return controlOut != nullptr && controlOut->XferData(command.data(), length) && length == command.size();
}

// Reads one transfer of up to `room` bytes from the control-in pipe (empty when nothing
// came within the time-out).
inline std::vector<uint8_t> Read(usbdev::UsbDeviceObject& device, uint32_t timeoutMs = 2000, uint32_t room = 512) {
    std::vector<uint8_t> in(room);
    usbdev::CCyUSBEndPoint* controlIn = device.BulkInEndPt();
    if (controlIn == nullptr) return {};
    controlIn->TimeOut = timeoutMs;
    uint32_t length = room;
    if (!controlIn->XferData(in.data(), length)) return {};
    in.resize(length);
    return in;
}

// Sends `command` and reads one response (empty when none came in time).
inline std::vector<uint8_t> Exchange(usbdev::UsbDeviceObject& device, const std::vector<uint8_t>& command,
                                     uint32_t timeoutMs = 2000) {
    if (!Write(device, command)) return {};
    return Read(device, timeoutMs);
}

// An asynchronous read handed to the driver, with its own completion event.
struct PendingRead {
    explicit PendingRead(std::size_t size = 512) : buffer(size) { overlapped.event = &done; }
    bool Submit(usbdev::UsbDeviceObject& device, uint8_t endpoint = 0x81) {
        return device.Driver()->Submit(endpoint, buffer, overlapped);
    }
    usbdev::TransferStatus Status() const { return overlapped.status.load(); }

    platform::Event done{platform::Event::Reset::Manual};
    usbdev::Overlapped overlapped;
    std::vector<uint8_t> buffer;
};

// A camera opened through the kit's device object on a bus of its own.
struct OpenCamera {
    explicit OpenCamera(const camsim::Settings& settings = {}, int deviceNumber = 0)
        : bus(settings), device(bus) {
        opened = device.Open(deviceNumber);
    }
    usbdev::CCyUSBEndPoint* Endpoint(uint8_t address) const {
        for (int i = 0; i < device.EndPointCount(); ++i) {
            if (device.EndPoint(i)->Address == address) return device.EndPoint(i);
        }
        return nullptr;
    }
    bool Write(const std::vector<uint8_t>& command) { return simtest::Write(device, command); }
    std::vector<uint8_t> Read(uint32_t timeoutMs = 2000, uint32_t room = 512) {
        return simtest::Read(device, timeoutMs, room);
    }
    std::vector<uint8_t> Exchange(const std::vector<uint8_t>& command, uint32_t timeoutMs = 2000) {
        return simtest::Exchange(device, command, timeoutMs);
    }

    usbdev::sim::EmulatedBus bus;
    usbdev::UsbDeviceObject device;
    bool opened = false;
};

}  // namespace simtest
