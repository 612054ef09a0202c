#include "platform/thread_priority.h"

#include <windows.h>

namespace platform {

int RaiseCurrentThreadPriority() {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) return static_cast<int>(GetLastError());
    return 0;
}

}  // namespace platform
