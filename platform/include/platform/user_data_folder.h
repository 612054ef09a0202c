#pragma once
// Where a program keeps its per-user data files.
#include <filesystem>
#include <string_view>

namespace platform {

// `$<overrideVariable>` when that environment variable is set and not empty; otherwise
// `${XDG_DATA_HOME:-$HOME/.local/share}/<subfolder>`. Nothing is created.
std::filesystem::path UserDataFolder(std::string_view subfolder, const char* overrideVariable);

}  // namespace platform
