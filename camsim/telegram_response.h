#pragma once
// The camera's answer in a Reply: a protocol builder writes it into the room the reply
// gives, and the answer takes the size it returns and its checksum.
//   SealAnswer(reply, protocol::BuildShortTelegram(AnswerRoom(reply), code));
#include <cstddef>
#include <span>

#include "camsim/camera.h"
#include "protocol/telegram.h"

namespace camsim {

// The reply's bytes, cleared.
inline std::span<uint8_t> AnswerRoom(Reply& reply) {
    reply.bytes.fill(0);
    return reply.bytes;
}

inline void SealAnswer(Reply& reply, std::size_t size) {
    reply.size = static_cast<uint16_t>(size);
    FinishTelegram(reply.bytes);
}

}  // namespace camsim
