/*
 * Turns a bar-separated filter into the NUL-separated form and shows the open-file dialog through
 * a replaceable function held in one function-local static. ChooseFileToOpen calls a copy of the
 * function in force. SetOpenFileFunction swaps it and falls back to the common dialog when given
 * an empty one.
 */
#include "programmer/win32/open_file_dialog.h"

#include <commdlg.h>

#include <array>

namespace vrdmon::win32 {
namespace {

// The chosen path is copied up to its first NUL. Cancel, or a failure of the dialog, gives
// nothing.
std::optional<std::wstring> CommonOpenDialog(HWND owner, const std::wstring& filter) {
    std::array<wchar_t, MAX_PATH * 4> path{};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) return std::nullopt;
    return std::wstring(path.data());
}

OpenFileFunction& CurrentOpenFileDialog() {
    static OpenFileFunction function = CommonOpenDialog;
    return function;
}

}  // namespace

std::wstring ToOpenFileFilter(std::string_view barSeparated) {
    std::wstring filter;
    // Example: "A|b" becomes A\0b, and the loop below appends two NULs. "A|b||" already ends in
    // two NULs, so nothing is appended.
    for (const char c : barSeparated) filter.push_back(c == '|' ? L'\0' : static_cast<wchar_t>(c));
    // The "||" at its end has become the two closing NULs; a filter without it gets them.
    while (filter.size() < 2 || filter[filter.size() - 1] != L'\0' || filter[filter.size() - 2] != L'\0') {
        filter.push_back(L'\0');
    }
    return filter;
}

std::optional<std::wstring> ChooseFileToOpen(HWND owner, const std::wstring& filter) {
    // The call runs a copy, so it is unaffected if the function in force is replaced while the
    // call is running.
    const OpenFileFunction function = CurrentOpenFileDialog();
    return function(owner, filter);
}

OpenFileFunction SetOpenFileFunction(OpenFileFunction function) {
    OpenFileFunction previous = std::move(CurrentOpenFileDialog());
    CurrentOpenFileDialog() = function ? std::move(function) : OpenFileFunction(CommonOpenDialog);
    return previous;
}

}  // namespace vrdmon::win32
