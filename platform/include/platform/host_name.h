#pragma once
// The name of the machine the program runs on, as records of what happened where
// name it.
#include <string>

namespace platform {

// Empty when the system does not tell.
std::string HostName();

}  // namespace platform
