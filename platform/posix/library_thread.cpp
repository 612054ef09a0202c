#include "platform/library_thread.h"

namespace platform {

// On Linux a thread's wrapper and the C++ runtime live in the system's shared libraries,
// outside libTz3_Usb.so: the thread returns and ends as it always has.
void EndThreadForUnload() {}

}  // namespace platform
