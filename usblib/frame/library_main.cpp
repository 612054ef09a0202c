// The library's load and unload in a process, run by the dynamic loader when the shared
// object is loaded and unloaded (as DllMain's process attach and detach are).
#include <string>

#include "usblib/frame/library_load.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() {
    try {
        std::string busError;
        auto bus = usbdev::MakeBusFromEnvironment(&busError);
        tz3usb::LibraryLoad(std::move(bus), busError);
    } catch (...) {
        // The loader must not see an exception; the library then finds no camera.
    }
}

__attribute__((destructor)) void OnLibraryUnload() {
    try {
        tz3usb::LibraryUnload();
    } catch (...) {
    }
}

}  // namespace
