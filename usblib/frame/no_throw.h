#pragma once
// No exception crosses the library's C boundary: an export whose body throws (out of
// memory, a thread the system refuses) returns the given error word instead.
#include <cstdint>

namespace tz3usb {

template <typename Body>
uint32_t NoThrow(uint32_t onFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace tz3usb
