#include "platform/process.h"

#include <windows.h>

namespace platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

void AroundFork(void (*)(), void (*)()) {}

}  // namespace platform
