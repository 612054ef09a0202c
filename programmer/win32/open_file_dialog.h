#pragma once
// The "Load" dialog: the common open-file dialog with a filter in the "text|pattern|...||"
// form of the packet filter. Replaceable, so that tests choose a file without a dialog.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vrdmon::win32 {

// The filter as the open-file dialog takes it: each '|' a NUL, closed by two NULs.
std::wstring ToOpenFileFilter(std::string_view barSeparated);

using OpenFileFunction = std::function<std::optional<std::wstring>(HWND owner, const std::wstring& filter)>;

// The path the operator chose (an existing file), or nothing when the dialog was cancelled.
std::optional<std::wstring> ChooseFileToOpen(HWND owner, const std::wstring& filter);

// Replaces the function behind ChooseFileToOpen (empty: the common dialog) and returns
// the one in force before.
OpenFileFunction SetOpenFileFunction(OpenFileFunction function);

}  // namespace vrdmon::win32
