// A DLL that starts a library thread while it is being unloaded and waits until that
// thread has left its code, as the library's unload does with a thread that its last
// close started. It reports through the process's environment, which outlives it.
#include <windows.h>

#include "platform/library_thread.h"
#include "platform/thread_exit.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
    if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return TRUE;
    // Left to the process's end: the thread's record must outlive this DLL's statics.
    auto* watch = new platform::ThreadExitWatch;
    platform::LibraryThread thread([] { SetEnvironmentVariableA("PROBE_BODY", "ran"); }, watch);
    thread.Detach();
    SetEnvironmentVariableA("PROBE_LEFT", watch->WaitUntilGone(5000) ? "yes" : "no");
    return TRUE;
}
