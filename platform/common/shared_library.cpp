#include "platform/shared_library.h"

#include <system_error>

#include "native_library.h"

namespace platform {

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
    const std::filesystem::path fileName{PlatformLibraryFileName(windowsName)};
    const std::filesystem::path dir = firstDirectory.empty() ? ExecutableDirectory() : firstDirectory;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir / fileName, ec)) {
        std::string why;
        handle_ = native::OpenLibrary(dir / fileName, &why);
        if (handle_ != nullptr) {
            lastError_.clear();
            return true;
        }
    }
    // The system's normal search, which on Windows also starts in the executable's folder.
    return LoadFile(fileName);
}

bool SharedLibrary::LoadFile(const std::filesystem::path& file) {
    Unload();
    std::string why;
    handle_ = native::OpenLibrary(file, &why);
    if (handle_ == nullptr) {
        lastError_ = why.empty() ? "cannot load " + file.string() : why;
        return false;
    }
    lastError_.clear();
    return true;
}

void SharedLibrary::Unload() {
    if (handle_ != nullptr) {
        native::CloseLibrary(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::FindExport(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return native::FindSymbol(handle_, name);
}

}  // namespace platform
