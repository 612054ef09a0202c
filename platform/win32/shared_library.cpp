#include "platform/shared_library.h"

#include <windows.h>

#include <system_error>
#include <vector>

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

SharedLibrary::~SharedLibrary() { Unload(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_), lastError_(std::move(other.lastError_)) {
    other.handle_ = nullptr;
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = other.handle_;
        lastError_ = std::move(other.lastError_);
        other.handle_ = nullptr;
    }
    return *this;
}

bool SharedLibrary::Load(std::string_view windowsName, const std::filesystem::path& firstDirectory) {
    Unload();
    const std::filesystem::path fileName{std::string(windowsName)};
    const std::filesystem::path dir = firstDirectory.empty() ? ExecutableDirectory() : firstDirectory;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir / fileName, ec)) {
        handle_ = LoadLibraryW((dir / fileName).wstring().c_str());
    }
    // The system's normal library search (which also starts in the executable's folder).
    if (handle_ == nullptr) handle_ = LoadLibraryW(fileName.wstring().c_str());
    if (handle_ == nullptr) {
        lastError_ = "cannot load " + fileName.string() + ": " + Win32ErrorText(GetLastError());
        return false;
    }
    lastError_.clear();
    return true;
}

void SharedLibrary::Unload() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void* SharedLibrary::FindExport(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace platform
