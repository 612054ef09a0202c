#pragma once
// What --version prints for the programmer's programs.
#include <string>

namespace vrdmon {

// "vrdmon-cli 1.34" and a line end; for a build whose built-in update packet is the
// stand-in, "vrdmon-cli 1.34~standin" and a second line that says what that means, so
// that such a build is not shipped for real cameras by mistake.
std::string VersionText(const char* program);

}  // namespace vrdmon
