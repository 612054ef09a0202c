#include "platform/shared_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <system_error>

#include "../common/native_library.h"

namespace platform {

std::string PlatformLibraryFileName(std::string_view windowsName) {
    std::string stem(windowsName);
    constexpr std::string_view kDll = ".dll";
    if (stem.size() > kDll.size()) {
        std::string tail = stem.substr(stem.size() - kDll.size());
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == kDll) stem.resize(stem.size() - kDll.size());
    }
    return "lib" + stem + ".so";
}

std::filesystem::path ExecutableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

// Opening the library that holds this code once more, marked never to be unloaded,
// keeps it mapped whatever closes it later. glibc decides what an unload unmaps before
// the library's destructors run; from inside them this no longer helps.
std::atomic<bool> g_keptLoaded{false};

bool KeepThisLibraryLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&KeepThisLibraryLoaded), &self) == 0 || self.dli_fname == nullptr) return false;
    if (dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) return false;
    g_keptLoaded.store(true);
    return true;
}

bool LibraryKeptLoaded() { return g_keptLoaded.load(); }

bool CanKeepLibraryLoadedDuringUnload() { return false; }

namespace native {

void* OpenLibrary(const std::filesystem::path& file, std::string* why) {
    // A plain file name: the dynamic loader's normal search path.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        *why = reason != nullptr ? reason : "";
    }
    return library;
}

void CloseLibrary(void* library) { dlclose(library); }

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace native
}  // namespace platform
