#pragma once
// The text of a library error word as people read it in the library's log and the
// programmer's messages ("... Open driver or driver class failed.").
#include <cstdint>
#include <string>

namespace tz3host {

std::string ErrorText(uint32_t word);

}  // namespace tz3host
