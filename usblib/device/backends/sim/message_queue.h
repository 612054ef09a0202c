#pragma once
// The bytes waiting in the camera for the control-in pipe: whole telegrams in the order
// the camera wrote them. Each leaves the camera as its own transfer (it ends with a
// short packet), and what a read does not take stays for the next read. Fixed storage:
// queuing a telegram allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/telegram.h"

namespace usbdev::sim {

class MessageQueue {
public:
    static constexpr std::size_t kCapacity = 64;

    struct Message {
        std::array<uint8_t, protocol::kTransferBufferSize> bytes;
        uint16_t size = 0;
        uint16_t taken = 0;
        bool restartWhenTaken = false;  // the REBOOT answer: the camera restarts once it is out
    };

    // False when the queue is full (a camera whose host reads nothing loses answers).
    bool Push(std::span<const uint8_t> telegram, bool restartWhenTaken = false) {
        if (count_ == kCapacity || telegram.size() > protocol::kTransferBufferSize) return false;
        Message& m = ring_[(head_ + count_) % kCapacity];
        std::memcpy(m.bytes.data(), telegram.data(), telegram.size());
        m.size = static_cast<uint16_t>(telegram.size());
        m.taken = 0;
        m.restartWhenTaken = restartWhenTaken;
        ++count_;
        return true;
    }
    bool Empty() const { return count_ == 0; }
    Message& Front() { return ring_[head_]; }
    void Pop() {
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
    void Clear() { count_ = 0; }

private:
    std::array<Message, kCapacity> ring_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace usbdev::sim
