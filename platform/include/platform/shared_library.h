#pragma once
// Loading a shared library by its Windows file name and binding exports by name.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// "Tz3_Usb.dll" -> "libTz3_Usb.so" on Linux; unchanged on Windows.
std::string PlatformLibraryFileName(std::string_view windowsName);

// Directory of the running executable (empty when it cannot be found).
std::filesystem::path ExecutableDirectory();

// Keeps the shared library (or program) that holds this code mapped until the process
// ends, whatever unloads it later: a thread of it runs on. On Linux this must happen
// before the library's unload has begun (the loader unmaps a library whose destructors
// run whatever they do); on Windows it holds during the unload too. False when the
// system refused.
bool KeepThisLibraryLoaded();
// Whether KeepThisLibraryLoaded has kept it so.
bool LibraryKeptLoaded();
// Whether KeepThisLibraryLoaded still holds once the library's unload has begun.
bool CanKeepLibraryLoadedDuringUnload();

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Looks in `firstDirectory` (the executable's directory when empty), then by the
    // system's normal search, as Windows does for LoadLibrary. False when not found.
    bool Load(std::string_view windowsName, const std::filesystem::path& firstDirectory = {});
    // Loads the file as it is named, no name made from it: a bare file name
    // ("libTz3_Usb.so.1") by the system's normal search, a path as it stands.
    bool LoadFile(const std::filesystem::path& file);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    void* Handle() const { return handle_; }
    // nullptr when the export is missing.
    void* FindExport(const char* name) const;
    // Why the last Load failed, for log lines.
    const std::string& LastError() const { return lastError_; }

private:
    void* handle_ = nullptr;
    std::string lastError_;
};

}  // namespace platform
