#include "platform/process.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

// Registered with the calling shared object: glibc drops the handlers when that object
// is unloaded.
void AroundFork(void (*beforeFork)(), void (*afterFork)()) { pthread_atfork(beforeFork, afterFork, afterFork); }

}  // namespace platform
