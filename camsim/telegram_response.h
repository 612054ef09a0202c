#pragma once
// Builds the camera's answer to a command in a Reply: response code and size at once,
// the fields in between, and the checksum when the writer goes out of scope.
#include <cstring>
#include <span>

#include "camsim/camera.h"
#include "protocol/telegram.h"

namespace camsim {

class ResponseWriter {
public:
    ResponseWriter(uint16_t command, uint16_t size, Reply& reply) : reply_(reply) {
        reply.bytes.fill(0);
        reply.size = size;
        protocol::WriteU16(reply.bytes.data(), protocol::ResponseCodeFor(command));
        protocol::WriteU16(reply.bytes.data() + 2, size);
    }
    ~ResponseWriter() { FinishTelegram(reply_.bytes); }
    ResponseWriter(const ResponseWriter&) = delete;
    ResponseWriter& operator=(const ResponseWriter&) = delete;

    void U8(std::size_t at, uint8_t v) { reply_.bytes[at] = v; }
    void U16(std::size_t at, uint16_t v) { protocol::WriteU16(reply_.bytes.data() + at, v); }
    void U32(std::size_t at, uint32_t v) { protocol::WriteU32(reply_.bytes.data() + at, v); }
    void Bytes(std::size_t at, std::span<const uint8_t> data) {
        std::memcpy(reply_.bytes.data() + at, data.data(), data.size());
    }

private:
    Reply& reply_;
};

}  // namespace camsim
