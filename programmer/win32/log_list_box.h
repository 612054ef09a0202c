#pragma once
// The list box control that shows the message log: one item per line of the log model,
// the newest line kept in view, redraw off while the items change, and a horizontal
// extent as wide as the longest line so that its scroll bar reaches every line's end.
#include <windows.h>

namespace vrdmon {
class CTextBox;
}

namespace vrdmon::win32 {

// Gives the list box its font and reserves room for 300 items of 130 bytes.
void SetUpLogListBox(HWND listBox, HFONT font);

// Brings the list box's items in line with `log` and scrolls the newest line into view.
void ShowLog(HWND listBox, const CTextBox& log);

// Lets pending paint messages of this thread's windows run; input and posted commands
// stay queued until the caller returns to its message loop.
void ProcessPaintMessages();

}  // namespace vrdmon::win32
