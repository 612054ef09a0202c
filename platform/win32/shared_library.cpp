#include "platform/shared_library.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "../common/native_library.h"
#include "win32_error.h"

namespace platform {

std::string PlatformLibraryFileName(std::string_view windowsName) { return std::string(windowsName); }

std::filesystem::path ExecutableDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// A pinned module stays mapped until the process ends, however often it is freed.
std::atomic<bool> g_keptLoaded{false};

bool KeepThisLibraryLoaded() {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&KeepThisLibraryLoaded), &self) == 0) {
        return false;
    }
    g_keptLoaded.store(true);
    return true;
}

bool LibraryKeptLoaded() { return g_keptLoaded.load(); }

bool CanKeepLibraryLoadedDuringUnload() { return true; }

namespace native {

void* OpenLibrary(const std::filesystem::path& file, std::string* why) {
    HMODULE library = LoadLibraryW(file.wstring().c_str());
    if (library == nullptr) *why = "cannot load " + file.string() + ": " + Win32ErrorText(GetLastError());
    return reinterpret_cast<void*>(library);
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace native
}  // namespace platform
