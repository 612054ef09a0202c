#include "programmer/win32/log_list_box.h"

#include <algorithm>
#include <string>
#include <vector>

#include "programmer/engine/message_log.h"
#include "programmer/win32/wide_text.h"

namespace vrdmon::win32 {
namespace {

constexpr WPARAM kReservedItems = 300;
constexpr LPARAM kReservedItemBytes = 130;

std::wstring ItemText(HWND listBox, int row) {
    const auto length = SendMessageW(listBox, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

int LongestLinePixels(HWND listBox, const std::vector<std::wstring>& lines) {
    HDC dc = GetDC(listBox);
    const HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(listBox, WM_GETFONT, 0, 0)));
    int widest = 0;
    for (const std::wstring& line : lines) {
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        widest = std::max(widest, static_cast<int>(size.cx));
    }
    SelectObject(dc, previous);
    ReleaseDC(listBox, dc);
    // A little room after the last character, as the list box leaves before it.
    return widest + 2 * GetSystemMetrics(SM_CXEDGE);
}

}  // namespace

void SetUpLogListBox(HWND listBox, HFONT font) {
    SendMessageW(listBox, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(listBox, LB_INITSTORAGE, kReservedItems, kReservedItemBytes);
}

void ShowLog(HWND listBox, const CTextBox& log) {
    SendMessageW(listBox, WM_SETREDRAW, FALSE, 0);
    std::vector<std::wstring> lines;
    lines.reserve(log.Count());
    for (std::size_t row = 0; row < log.Count(); ++row) lines.push_back(Widen(log.ItemUtf8(row)));
    const int wanted = static_cast<int>(lines.size());
    // The log changes at its end (an open line continued, lines added) and, when it
    // trims, at its front: items are rewritten in place, so a write costs at most one
    // pass over the at most 219 lines.
    while (SendMessageW(listBox, LB_GETCOUNT, 0, 0) > wanted) {
        SendMessageW(listBox, LB_DELETESTRING, static_cast<WPARAM>(SendMessageW(listBox, LB_GETCOUNT, 0, 0) - 1), 0);
    }
    for (int row = 0; row < wanted; ++row) {
        const std::wstring& text = lines[static_cast<std::size_t>(row)];
        const auto count = static_cast<int>(SendMessageW(listBox, LB_GETCOUNT, 0, 0));
        if (row < count) {
            if (ItemText(listBox, row) == text) continue;
            SendMessageW(listBox, LB_DELETESTRING, static_cast<WPARAM>(row), 0);
            SendMessageW(listBox, LB_INSERTSTRING, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.c_str()));
        } else {
            SendMessageW(listBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }
    SendMessageW(listBox, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(LongestLinePixels(listBox, lines)), 0);
    if (wanted > 0) SendMessageW(listBox, LB_SETTOPINDEX, static_cast<WPARAM>(wanted - 1), 0);
    SendMessageW(listBox, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(listBox, nullptr, FALSE);
}

void ProcessPaintMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) {
        if (message.message == WM_QUIT) {
            // Left for the main loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace vrdmon::win32
