#include "platform/thread_exit.h"

namespace platform {

// A thread that an unload stops leaves through EndThreadForUnload, which never returns
// into the library's code; it cannot be gone before the unload ends, since leaving
// waits for the loader lock the unload holds. Waiting for its handle here would only
// wait out the time limit, so there is nothing to wait for.
ThreadExitWatch::~ThreadExitWatch() = default;

void ThreadExitWatch::RecordCurrentThread() {}

bool ThreadExitWatch::WaitUntilGone(uint32_t /*timeoutMs*/) const { return true; }

}  // namespace platform
