/*
 * Implements the programmer window over ProgrammerLogic. DialogProc ties the dialog handle to the
 * object on WM_INITDIALOG, HandleMessage routes messages, and the ProgrammerView overrides turn
 * the logic's reports into control updates. Initialisation sets up each slot's progress bar as a
 * lamp coloured from logic_.slotState, creates the fixed-pitch log font and then lets the logic
 * initialise. OK, Cancel, Close and Hide only hide the window. window_ returns to null only when
 * the window is destroyed.
 */
#include "programmer/win32/programmer_dlg.h"

#include <commctrl.h>

#include <filesystem>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/dialog_ids.h"
#include "programmer/engine/text_encoding.h"
#include "programmer/win32/lamp_progress_bar.h"
#include "programmer/win32/log_list_box.h"
#include "programmer/win32/message_box.h"
#include "programmer/win32/open_file_dialog.h"
#include "programmer/win32/wide_text.h"

namespace vrdmon::win32 {
namespace {

// A slot's label and bar are reached as the first one's identifier plus the slot.
static_assert(IDC_PROG_SLOT_LABEL2 == control_id::kSlotLabel0 + 2);
static_assert(IDC_PROG_SLOT_PROGRESS2 == control_id::kSlotProgress0 + 2);

constexpr int kLogFontPoints = 10;

HFONT CreateLogFont(HWND window) {
    HDC dc = GetDC(window);
    // A negative height asks for the character height in pixels. At 96 pixels per inch, 10 points
    // gives -MulDiv(10, 96, 72) = -13.
    const int height = -MulDiv(kLogFontPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(window, dc);
    return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
}

// The buffer has room for the NUL that GetWindowTextW writes and is then cut back to the reported
// length. An empty control gives an empty string.
std::wstring ControlText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

// The logic gets this object as its view, together with the connection, the image staging area and
// the packet to load at creation.
CProgrammerDlg::CProgrammerDlg(CameraConnection& connection, std::optional<std::span<const uint8_t>> embeddedPacket)
    : logic_(*this, connection, TheImageStagingArea(), embeddedPacket) {}

CProgrammerDlg::~CProgrammerDlg() {
    // Destroying the window sends WM_NCDESTROY, which clears window_. The font is deleted only
    // afterwards, so the log control never holds a deleted font.
    if (window_ != nullptr) DestroyWindow(window_);
    if (logFont_ != nullptr) DeleteObject(logFont_);
}

int CProgrammerDlg::Create(const std::wstring& caption, HWND owner) {
    // A second Create returns 0 and leaves the existing window as it is.
    if (window_ != nullptr) return 0;
    // window_ is set by DialogProc during WM_INITDIALOG, before this call returns, so OnInitDialog
    // and the caption below can already use it.
    if (CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_VRDMON_PROGRAMMER), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this)) == nullptr) {
        return 0;
    }
    SetWindowTextW(window_, caption.c_str());
    return 1;
}

INT_PTR CALLBACK CProgrammerDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find no pointer in DWLP_USER and get FALSE, which
    // leaves them to default handling.
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CProgrammerDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    }
    auto* self = reinterpret_cast<CProgrammerDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return self != nullptr ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CProgrammerDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_COMMAND:
            // Only button clicks are handled here; other notifications go to default handling.
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            // Enter and Escape end a modeless dialog as OK and Cancel do: it is hidden.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ShowWindow(window_, SW_HIDE);
            } else {
                OnCommand(LOWORD(wParam));
            }
            return TRUE;
        case WM_CLOSE:
            // Closing from the frame also only hides, so the same window is shown again later.
            ShowWindow(window_, SW_HIDE);
            return TRUE;
        case WM_NCDESTROY:
            // With window_ cleared, OnCommand does nothing and a later Create makes a new window.
            window_ = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

void CProgrammerDlg::OnInitDialog() {
    // Each bar runs from 0 to 100. The lamp colour is read from the slot state at paint time, so
    // SlotStateChanged only needs to repaint.
    for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
        HWND bar = Control(control_id::kSlotProgress0 + slot);
        SendMessageW(bar, PBM_SETRANGE32, 0, 100);
        SendMessageW(bar, PBM_SETSTEP, 5, 0);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
        MakeLampProgressBar(bar, [this, slot] { return LampColour(logic_.slotState[static_cast<std::size_t>(slot)]); });
    }
    logFont_ = CreateLogFont(window_);
    SetUpLogListBox(Control(control_id::kLog), logFont_);
    // The logic is initialised last, once the bars and the log control are set up.
    logic_.OnInitDialog();
}

void CProgrammerDlg::OnCommand(int id) {
    // OnCommand is public and may be called when no window exists; it then does nothing.
    if (window_ == nullptr) return;
    switch (id) {
        case control_id::kHide:
            ShowWindow(window_, SW_HIDE);
            return;
        case control_id::kLoad:
            OnLoad();
            return;
        default:
            logic_.OnCommand(id);
            return;
    }
}

void CProgrammerDlg::OnLoad() {
    const std::optional<std::wstring> chosen = ChooseFileToOpen(window_, ToOpenFileFilter(kPacketFileFilter));
    if (chosen) {
        logic_.Load(std::filesystem::path(*chosen));
    } else {
        // On cancel, the controls are rewritten from the logic's packet name and slot names.
        DialogData fields{logic_.packetName, logic_.slotNames};
        ExchangeData(fields, DataDirection::kFieldsToControls);
    }
}

void CProgrammerDlg::LogChanged(const CTextBox& log) { ShowLog(Control(control_id::kLog), log); }

void CProgrammerDlg::SetProgressPosition(int slot, int position) {
    SendMessageW(Control(control_id::kSlotProgress0 + slot), PBM_SETPOS, static_cast<WPARAM>(position), 0);
    // The observer runs after the bar has moved, so it sees the new position.
    if (progressObserver_) progressObserver_(slot, position);
}

void CProgrammerDlg::SlotStateChanged(int slot, uint32_t /*state*/) {
    HWND bar = Control(control_id::kSlotProgress0 + slot);
    // The state argument is unused because the lamp callback reads it. UpdateWindow paints at
    // once, while the update keeps the message loop busy.
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
}

void CProgrammerDlg::EnableControl(int id, bool enable) {
    // An id with no control gives a null handle and is ignored.
    if (HWND control = Control(id)) EnableWindow(control, enable ? TRUE : FALSE);
}

void CProgrammerDlg::ShowControl(int id, bool show) {
    if (HWND control = Control(id)) ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

// Slot names pass between Windows-1252 and the wide controls through UTF-8. The packet name is
// only widened or narrowed.
void CProgrammerDlg::ExchangeData(DialogData& fields, DataDirection direction) {
    HWND packetName = Control(control_id::kPacketName);
    if (direction == DataDirection::kFieldsToControls) {
        SetWindowTextW(packetName, Widen(fields.packetName).c_str());
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            SetWindowTextW(Control(control_id::kSlotLabel0 + static_cast<int>(slot)),
                           Widen(Windows1252ToUtf8(fields.slotNames[slot])).c_str());
        }
        return;
    }
    fields.packetName = Narrow(ControlText(packetName));
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        fields.slotNames[slot] =
            Utf8ToWindows1252(Narrow(ControlText(Control(control_id::kSlotLabel0 + static_cast<int>(slot)))));
    }
}

void CProgrammerDlg::MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) {
    // Title and text arrive in Windows-1252 and are widened through UTF-8.
    ShowMessageBox(window_, Widen(Windows1252ToUtf8(title)), Widen(Windows1252ToUtf8(text)), icon);
}

// Runs pending paint messages while long work holds this thread.
void CProgrammerDlg::KeepPainting() { ProcessPaintMessages(); }

}  // namespace vrdmon::win32
