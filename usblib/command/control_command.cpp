// Control_Command and Set_Timeouts: one command telegram out on the control-out
// endpoint, its response in on the control-in endpoint, under the device mutex.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <span>

#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "protocol/error_words.h"
#include "protocol/telegram.h"
#include "protocol/update_telegrams.h"
#include "usblib/command/device_presence.h"
#include "usblib/command/rw_usb.h"
#include "usblib/frame/device_table.h"
#include "usblib/frame/no_throw.h"
#include "usblib/include/tz3_usb.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

namespace usb = protocol::usb;
using protocol::ReadU16;
using protocol::code::IMAGE_TRANSFER_DONE_MSG;
using LockResult = platform::NamedMutex::LockResult;

constexpr uint32_t kBufferSize = protocol::kTransferBufferSize;
constexpr uint32_t kDoneSize = protocol::kImageTransferDoneSize;
// An error response passes the size check even when less was asked for.
constexpr uint32_t kErrorResponseSize = protocol::kErrorResponseSize;
constexpr uint32_t kNotSupportedMask = 0xC000FFFFu;
// Late answers: how long after a command gave up its answer may still come (at least;
// ten command time-outs when that is longer), how long a drain waits for one more
// telegram, and at most how many it drops before a command and how many foreign answers
// a command reads past before its own.
constexpr uint32_t kLateAnswerWindowMs = 5000;
constexpr uint32_t kDrainWaitMs = 2;
constexpr int kMaxDrainedTelegrams = 8;
constexpr int kMaxForeignAnswers = 4;

// One command's transfer buffer. Two spare bytes behind the 512 let the look for an
// end-of-image message behind a full-size response stay inside the buffer.
struct TransferBuffer {
    std::array<uint8_t, kBufferSize + 2> bytes{};
    uint32_t received = 0;  // n: bytes of the latest read
    uint16_t Code() const { return ReadU16(bytes.data()); }
    uint16_t SizeField() const { return ReadU16(bytes.data() + 2); }
};

class Transaction {
public:
    Transaction(DeviceEntry& entry, void* handle) : entry_(entry), handle_(handle) {}

    uint32_t Run(const uint8_t* command, uint32_t commandLength, uint8_t* response, uint32_t responseLength) {
        DrainLateAnswers();
        std::memcpy(buffer_.bytes.data(), command, commandLength);
        std::memcpy(sent_.data(), command, std::min<uint32_t>(commandLength, sent_.size()));
        sentLength_ = commandLength;
        const uint16_t q = buffer_.Code();
        const uint16_t expected = protocol::ResponseCodeFor(q);
        Send(commandLength);
        uint32_t result = Read();
        uint16_t k = buffer_.Code();
        if (result != 0) {
            LogMessage(kLogError, handle_, "Control_Command: read data failure (1) 0x%x", k);
        } else {
            LogMessage(kLogDetail, handle_, "Control_Command: command succeeded (1) 0x%x", k);
        }
        if (result == 0 && k == IMAGE_TRANSFER_DONE_MSG) k = TakeLeadingDoneMessage(result);
        if (result == 0 && !IsOwnAnswer(q, k)) result = ReadAgain(q, expected);
        k = buffer_.Code();
        if (result == 0 && protocol::IsErrorResponse(k)) {
            result = protocol::ReadErrorWord(buffer_.bytes).value_or(0);
            if ((result & kNotSupportedMask) == protocol::firmware::kNotSupported) {
                LogMessage(kLogDetail, handle_, "Control_Command: com 0x%x FIRMWARE_NOT_SUPPORTED", q);
            } else {
                LogMessage(kLogError, handle_, "Control_Command: com 0x%x RESPONSE_ERROR_CODE error 0x%x", q, result);
            }
        }
        const uint32_t copied = CheckAndCopy(result, response, responseLength);
        NoteTrailingDoneMessage(copied);
        if (usb::AnswerMayStillCome(result)) {
            entry_.late_answer_tick.store(platform::TickCount());
            entry_.late_answer_possible.store(true);
        }
        return result;
    }

private:
    // The checksum is completed when the size field fits the command; otherwise the
    // command goes out as given.
    void Send(uint32_t commandLength) {
        const uint32_t size = buffer_.SizeField();
        uint32_t sendLength = commandLength;
        if (size >= 1 && size - 1 <= commandLength && size <= kBufferSize) {
            buffer_.bytes[size - 1] = protocol::Checksum(std::span(buffer_.bytes.data(), size - 1));
            sendLength = size;
        }
        if (rw_usb(*entry_.UsbDevice, entry_.BulkControlOut->Address, buffer_.bytes.data(), &sendLength,
                   entry_.command_timeout) != 0) {
            LogMessage(kLogError, handle_, "Control_Command: send data failure");
        }
    }

    uint32_t Read() {
        buffer_.received = kBufferSize;
        return rw_usb(*entry_.UsbDevice, entry_.BulkControlIn->Address, buffer_.bytes.data(), &buffer_.received,
                      entry_.command_timeout);
    }

    // The end-of-image message came before the response: alone (read again) or with the
    // response behind it in the same transfer (shift the response to the front).
    uint16_t TakeLeadingDoneMessage(uint32_t& result) {
        entry_.image_done_flag.store(1);
        LogMessage(kLogControlDone, handle_, "Control_Command: pre IMAGE_TRANSFER_DONE_MSG set flag");
        if (buffer_.received == kDoneSize) {
            result = Read();
            if (result != 0) {
                LogMessage(kLogError, handle_, "Control_Command: read data failure (2) 0x%x", IMAGE_TRANSFER_DONE_MSG);
            } else {
                LogMessage(kLogControlDone, handle_, "Control_Command: command succeeded (2) 0x%x",
                           IMAGE_TRANSFER_DONE_MSG);
            }
        } else {
            const uint32_t rest = buffer_.received > kDoneSize ? buffer_.received - kDoneSize : 0;
            std::memmove(buffer_.bytes.data(), buffer_.bytes.data() + kDoneSize, rest);
            buffer_.received = rest;
            LogMessage(kLogError, handle_, "Control_Command: BufferCopy imagetransfer size %d", buffer_.received);
        }
        return buffer_.Code();
    }

    // The answer to this command, or its error response. An answer of another code, or of
    // the same code for other addresses, is one an earlier command gave up waiting for.
    bool IsOwnAnswer(uint16_t q, uint16_t k) const {
        if (k == protocol::ErrorResponseCodeFor(q)) return true;
        if (k != protocol::ResponseCodeFor(q)) return false;
        if (!protocol::AnswerEchoesAddresses(q) || sentLength_ < protocol::kRangeTelegramSize) return true;
        const auto asked = protocol::ReadTelegramAddresses(std::span<const uint8_t>(sent_.data(), sentLength_));
        const auto answered = protocol::ReadTelegramAddresses(std::span<const uint8_t>(buffer_.bytes.data(),
                                                                                      buffer_.received));
        return asked && answered && asked->first == answered->first && asked->last == answered->last;
    }

    // Something other than this command's answer came first (an end-of-image message, a
    // late answer of an earlier command); the answer may be next.
    uint32_t ReadAgain(uint16_t q, uint16_t expected) {
        const uint32_t before = buffer_.received;
        for (int late = 0; late < kMaxForeignAnswers; ++late) {
            LogMessage(kLogError, handle_, "Control_Command: answer 0x%04x is not the answer of 0x%04x, read again",
                       buffer_.Code(), q);
            uint32_t result = Read();
            uint16_t k = buffer_.Code();
            if (result == 0 && k == IMAGE_TRANSFER_DONE_MSG) k = TakeLeadingDoneMessage(result);
            if (result != 0) {
                LogMessage(kLogError, handle_, "Control_Command: read data failure (3) 0x%04x", q);
                // What came was not this command's answer, and nothing more did: the
                // caller hears of the wrong answer, unless the device has gone.
                if (result == usb::kDeviceNotFound) return result;
                break;
            }
            if (IsOwnAnswer(q, k)) {
                LogMessage(kLogControlDone, handle_, "Control_Command: command succeeded (3)");
                return 0;
            }
        }
        LogMessage(kLogError, handle_, "Control_Command: Data error com_out 0x%04x should be 0x%04x size %d",
                   buffer_.Code(), expected, before);
        return usb::kWrongResponseCode;
    }

    // What a command that gave up (time-out, spoiled or foreign answer) left on the
    // control-in endpoint is read and dropped before the next command is sent, for as
    // long as its answer may still come. An end-of-image message found there belongs to
    // an image in flight and is noted for it.
    void DrainLateAnswers() {
        if (!entry_.late_answer_possible.load()) return;
        const uint32_t timeout = entry_.command_timeout.load();
        const uint32_t window = std::max<uint32_t>(kLateAnswerWindowMs, timeout > UINT32_MAX / 10 ? UINT32_MAX : 10 * timeout);
        if (platform::ElapsedSince(entry_.late_answer_tick.load()) >= window) {
            entry_.late_answer_possible.store(false);
            return;
        }
        for (int i = 0; i < kMaxDrainedTelegrams; ++i) {
            uint32_t length = kBufferSize;
            if (!ReadIfWaiting(*entry_.UsbDevice, entry_.BulkControlIn->Address, buffer_.bytes.data(), &length,
                               kDrainWaitMs)) {
                return;
            }
            const uint16_t code = length >= 2 ? buffer_.Code() : 0;
            if (code == IMAGE_TRANSFER_DONE_MSG) {
                entry_.image_done_flag.store(1);
                LogMessage(kLogControlDone, handle_, "Control_Command: pre IMAGE_TRANSFER_DONE_MSG set flag");
            } else {
                LogMessage(kLogError, handle_, "Control_Command: late answer 0x%04x (%d bytes) of an earlier command dropped",
                           code, length);
            }
        }
    }

    // Size and checksum of the telegram at the front of the buffer, against `bound`.
    bool ChecksumHolds(uint32_t bound) const {
        const uint32_t last = static_cast<uint32_t>(buffer_.SizeField()) - 1;  // wraps for size 0
        if (last > bound || last >= kBufferSize) {
            LogMessage(kLogError, HandleColumn(1), "checksum size error is %d, expected %d", static_cast<int>(last),
                       bound);
            return false;
        }
        const uint8_t sum = protocol::Checksum(std::span(buffer_.bytes.data(), last));
        if (sum != buffer_.bytes[last]) {
            LogMessage(kLogError, HandleColumn(1), "checksum data error is 0x%x, expected 0x%x", sum,
                       buffer_.bytes[last]);
            return false;
        }
        return true;
    }

    // Returns the bytes copied to the caller (V). A response that fails its checks is
    // checked again against what was received; the caller's buffer is not touched.
    uint32_t CheckAndCopy(uint32_t& result, uint8_t* response, uint32_t responseLength) {
        const uint32_t bound = responseLength <= kErrorResponseSize ? kErrorResponseSize : responseLength;
        if (ChecksumHolds(bound)) {
            const uint32_t copied = std::min<uint32_t>(responseLength, buffer_.SizeField() - 1u);
            std::memcpy(response, buffer_.bytes.data(), copied);
            return copied;
        }
        // A failure found before is kept (a time-out leaves the sent command in the buffer,
        // which is no answer to judge); passing this second check does not make it success.
        if (result != 0) return responseLength;
        if (!ChecksumHolds(buffer_.received)) {
            result = usb::kChecksumOrSize;
        } else if (result == 0) {
            // A sound answer that the caller has no room for: success would leave the
            // caller reading its stale buffer as the camera's answer.
            result = usb::kResponseBufferTooSmall;
            LogMessage(kLogError, handle_, "Control_Command: response 0x%04x size %d exceeds buffer size %d",
                       buffer_.Code(), buffer_.SizeField() - 1, responseLength);
        }
        return responseLength;
    }

    void NoteTrailingDoneMessage(uint32_t copied) {
        if (copied == 0 || buffer_.received < copied || copied + 3 > buffer_.bytes.size()) return;
        if (ReadU16(buffer_.bytes.data() + copied + 1) != IMAGE_TRANSFER_DONE_MSG) return;
        entry_.image_done_flag.store(1);
        LogMessage(kLogControlDone, handle_, "Control_Command: post IMAGE_TRANSFER_DONE_MSG set flag ");
    }

    DeviceEntry& entry_;
    void* handle_;
    TransferBuffer buffer_;
    std::array<uint8_t, protocol::kRangeTelegramSize> sent_{};  // the command's head, for the echo check
    uint32_t sentLength_ = 0;
};


uint32_t ControlCommand(void* handle, const void* command, uint32_t commandLength, void* response,
                        uint32_t responseLength) {
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(kLogError, handle, "Control_Command: Get device failure");
        return usb::kDeviceNotFound;
    }
    if (entry->available.load() == 0 || entry->hMutex == nullptr) {
        LogMessage(kLogError, handle, "Control_Command: device not avaiable");
        return usb::kDeviceNotFound;
    }
    if (commandLength > kBufferSize) {
        // The transfer buffer holds 512 bytes; a longer command is not cut, it is refused.
        LogMessage(kLogError, handle, "Control_Command: command length %u exceeds %u", commandLength, kBufferSize);
        return usb::kWrongParameter;
    }
    if ((command == nullptr && commandLength > 0) || (response == nullptr && responseLength > 0)) {
        LogMessage(kLogError, handle, "Control_Command: no command or response buffer");
        return usb::kWrongParameter;
    }
    switch (entry->hMutex->Lock(DeviceMutexWait(*entry))) {
        case LockResult::Acquired:
            break;
        case LockResult::Abandoned:
            LogMessage(kLogError, handle, "Control_Command: Mutex abandoned");
            entry->hMutex->Unlock();
            return usb::kOpenOrMutex;
        case LockResult::Timeout:
            LogMessage(kLogError, handle, "Control_Command: Timeout waiting for Mutex");
            return usb::kTimeout;
        case LockResult::Failed:
            LogMessage(kLogError, handle, "Control_Command: wait for Mutex failed");
            return usb::kOpenOrMutex;
    }
    uint32_t result = usb::kOpenOrMutex;
    try {
        result = Transaction(*entry, handle)
                     .Run(static_cast<const uint8_t*>(command), commandLength, static_cast<uint8_t*>(response),
                          responseLength);
    } catch (...) {
        // Released below all the same: an exception must not leave the mutex held.
    }
    if (!entry->hMutex->Unlock()) LogMessage(kLogError, handle, "Control_Command: release Mutex failed");
    if (result == usb::kDeviceNotFound) DeviceHasLeft(*entry);
    if (result != 0) {
        // A close came while the command ran (and may have cut its transfer short): the
        // caller hears that the device is gone, not what the cut transfer answered.
        std::lock_guard<std::mutex> guard(TableLock());
        if (entry->state == RecordState::Closing) result = usb::kDeviceNotFound;
    }
    return result;
}

uint32_t SetTimeouts(void* handle, const uint32_t* times, uint32_t lengthBytes) {
    DeviceUse entry(handle);
    if (!entry) {
        LogMessage(kLogOpenClose, handle, "Set_Timeouts: Get device failure");
        return usb::kDeviceNotFound;
    }
    if (entry->available.load() == 0) {
        LogMessage(kLogError, handle, "Set_Timeouts: device not avaiable");
        return usb::kDeviceNotFound;
    }
    if (times == nullptr && lengthBytes >= 4) {
        LogMessage(kLogError, handle, "Set_Timeouts: no time-outs given");
        return usb::kWrongParameter;
    }
    if (lengthBytes >= 4) {
        entry->command_timeout = times[0];
        entry->BulkControlIn->TimeOut = 2 * times[0];
        entry->BulkControlOut->TimeOut = times[0];
        LogMessage(kLogTimeoutSettings, handle, "Set_Timeouts:: command %d", times[0]);
    }
    if (lengthBytes >= 8) {
        entry->image_timeout = times[1];
        LogMessage(kLogTimeoutSettings, handle, "Set_Timeouts:: image %d", times[1]);
    }
    if (lengthBytes >= 12) {
        entry->transfer_timeout = times[2];
        LogMessage(kLogTimeoutSettings, handle, "Set_Timeouts:: transfer %d", times[2]);
    }
    return 0;
}

}  // namespace
}  // namespace tz3usb

extern "C" uint32_t Control_Command(void* handle, const void* command, uint32_t commandLength, void* response,
                                    uint32_t responseLength) {
    return tz3usb::NoThrow(protocol::usb::kOpenOrMutex, [&] {
        return tz3usb::ControlCommand(handle, command, commandLength, response, responseLength);
    });
}

extern "C" uint32_t Set_Timeouts(void* handle, const uint32_t* times, uint32_t lengthBytes) {
    return tz3usb::NoThrow(protocol::usb::kDeviceNotFound,
                           [&] { return tz3usb::SetTimeouts(handle, times, lengthBytes); });
}
