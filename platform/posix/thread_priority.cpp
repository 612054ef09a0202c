#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int RaiseCurrentThreadPriority() {
    // On Linux the nice value is per thread; "highest normal" is two steps above the
    // process's level, like THREAD_PRIORITY_HIGHEST. Unprivileged processes are usually
    // refused (EACCES), which the caller reports and lives with.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return errno;
    if (setpriority(PRIO_PROCESS, tid, current - 2) != 0) return errno;
    return 0;
}

}  // namespace platform
