#pragma once
// Thread priority within the normal (time-shared) class.

namespace platform {

// Raises the calling thread to the highest priority of the normal class, as far as the
// system lets an unprivileged process go. Returns 0, or the system's error code.
int RaiseCurrentThreadPriority();

}  // namespace platform
