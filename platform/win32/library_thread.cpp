#include "platform/library_thread.h"

#include <windows.h>

namespace platform {

// ExitThread leaves from kernel32: the thread waits there for the loader lock that the
// unload holds, outside the DLL's code, and ends after the unload.
void EndThreadForUnload() { ExitThread(0); }

}  // namespace platform
