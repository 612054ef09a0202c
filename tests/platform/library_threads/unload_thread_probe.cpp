// A DLL that starts a library thread while it is being unloaded and ends it as the
// library's unload ends its threads. It reports through the process's environment,
// which outlives it.
#include <windows.h>

#include "platform/library_thread.h"
#include "platform/thread_exit.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
    if (reason != DLL_PROCESS_DETACH || reserved != nullptr) return TRUE;
    platform::BeginLibraryUnload();
    // Left to the process's end: the thread's record must outlive this DLL's statics.
    auto* watch = new platform::ThreadExitWatch;
    platform::LibraryThread thread([] { SetEnvironmentVariableA("PROBE_BODY", "ran"); }, watch);
    const bool gone = platform::EndLibraryThread(thread, *watch, platform::EndingAt::Unload, 500);
    SetEnvironmentVariableA("PROBE_LEFT", gone ? "gone" : "kept");
    return TRUE;
}
