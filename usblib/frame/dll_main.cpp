// The library's load and unload in a process on Windows: DllMain's process attach and
// detach do what the shared object's constructor and destructor do on Linux.
#include <windows.h>

#include <string>

#include "usblib/frame/library_load.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            // No thread attach or detach calls: the library keeps nothing per thread.
            DisableThreadLibraryCalls(module);
            std::string busError;
            auto bus = usbdev::MakeBusFromEnvironment(&busError);
            tz3usb::LibraryLoad(std::move(bus), busError);
        } else if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
            // The process ends (returned from main, or called exit): its other threads
            // are gone already, and a wait for one would only run into its time limit.
            tz3usb::LibraryUnloadAtProcessEnd();
        } else if (reason == DLL_PROCESS_DETACH) {
            // FreeLibrary, under the loader lock: the unload waits for threads only with
            // time limits and joins none.
            tz3usb::LibraryUnload();
        }
    } catch (...) {
        // The loader must not see an exception; the library then finds no camera.
    }
    return TRUE;
}
