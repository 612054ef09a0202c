#pragma once
// The program's message boxes go through one replaceable function, so that tests record
// them instead of waiting for an operator to press OK.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "programmer/engine/programmer_view.h"

namespace vrdmon::win32 {

using MessageBoxFunction = std::function<void(HWND owner, const std::wstring& title, const std::wstring& text,
                                              std::optional<MessageBoxIcon> icon)>;

// A modal box with an OK button, owned by `owner`; returns when it has been closed.
void ShowMessageBox(HWND owner, const std::wstring& title, const std::wstring& text,
                    std::optional<MessageBoxIcon> icon = std::nullopt);

// Replaces the function behind ShowMessageBox (empty: the system's message box) and
// returns the one in force before.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

}  // namespace vrdmon::win32
