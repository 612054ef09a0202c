#include "platform/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <system_error>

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
    const std::string fileName = PlatformLibraryFileName(windowsName);
    const std::filesystem::path dir = firstDirectory.empty() ? ExecutableDirectory() : firstDirectory;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(dir / fileName, ec)) {
        handle_ = dlopen((dir / fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        // Plain file name: the dynamic loader's normal search path.
        handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr) {
        const char* why = dlerror();
        lastError_ = why != nullptr ? why : "cannot load " + fileName;
        return false;
    }
    lastError_.clear();
    return true;
}

void SharedLibrary::Unload() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::FindExport(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

}  // namespace platform
