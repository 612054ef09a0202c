#include "platform/user_data_folder.h"

#include <cstdlib>

namespace platform {
namespace {

const char* NonEmpty(const char* value) { return value != nullptr && *value != '\0' ? value : nullptr; }

}  // namespace

std::filesystem::path UserDataFolder(std::string_view subfolder, const char* overrideVariable) {
    if (const char* chosen = NonEmpty(std::getenv(overrideVariable))) return std::filesystem::path(chosen);
    std::filesystem::path base;
    if (const char* xdg = NonEmpty(std::getenv("XDG_DATA_HOME"))) {
        base = xdg;
    } else {
        const char* home = NonEmpty(std::getenv("HOME"));
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".local" / "share";
    }
    return base / subfolder;
}

}  // namespace platform
