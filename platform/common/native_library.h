#pragma once
// What SharedLibrary asks of the system: each system's shared_library.cpp implements
// these three beside PlatformLibraryFileName and ExecutableDirectory.
#include <filesystem>
#include <string>

namespace platform::native {

// The loaded library, or nullptr with the system's reason in `why`. A bare file name is
// looked for by the system's normal search.
void* OpenLibrary(const std::filesystem::path& file, std::string* why);
void CloseLibrary(void* library);
void* FindSymbol(void* library, const char* name);

}  // namespace platform::native
