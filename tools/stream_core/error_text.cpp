#include "tools/stream_core/error_text.h"

#include <array>

#include "programmer/library_binding/error_text.h"

namespace tz3host {

std::string ErrorText(uint32_t word) {
    std::array<char, 256> text{};
    vrdmon::FormatErrorText(word, text.data(), static_cast<uint32_t>(text.size()));
    return text.data();
}

}  // namespace tz3host
