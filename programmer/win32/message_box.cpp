#include "programmer/win32/message_box.h"

namespace vrdmon::win32 {
namespace {

UINT IconStyle(std::optional<MessageBoxIcon> icon) {
    if (!icon) return 0;
    switch (*icon) {
        case MessageBoxIcon::kInformation: return MB_ICONINFORMATION;
        case MessageBoxIcon::kWarning: return MB_ICONWARNING;
        case MessageBoxIcon::kError: return MB_ICONERROR;
    }
    return 0;
}

void SystemMessageBox(HWND owner, const std::wstring& title, const std::wstring& text,
                      std::optional<MessageBoxIcon> icon) {
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | IconStyle(icon));
}

MessageBoxFunction& CurrentMessageBox() {
    static MessageBoxFunction function = SystemMessageBox;
    return function;
}

}  // namespace

void ShowMessageBox(HWND owner, const std::wstring& title, const std::wstring& text,
                    std::optional<MessageBoxIcon> icon) {
    // A copy, so a box that replaces the function while it is shown cannot pull it away.
    const MessageBoxFunction function = CurrentMessageBox();
    function(owner, title, text, icon);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
    MessageBoxFunction previous = std::move(CurrentMessageBox());
    CurrentMessageBox() = function ? std::move(function) : MessageBoxFunction(SystemMessageBox);
    return previous;
}

}  // namespace vrdmon::win32
