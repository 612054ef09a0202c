#include "programmer/win32/navigator_dlg.h"

#include <string>

#include "programmer/engine/dialog_ids.h"
#include "programmer/win32/message_box.h"
#include "programmer/win32/wide_text.h"
#include "programmer/win32/window_positions.h"

namespace vrdmon::win32 {
namespace {

// Posted by the watcher thread: the window's own thread does the window work.
constexpr UINT kUpdateSucceededMessage = WM_APP + 1;

}  // namespace

CNavigatorDlg::CNavigatorDlg(PositionStore& store, CameraConnection& connection,
                             std::optional<std::span<const uint8_t>> embeddedPacket)
    : store_(store),
      programmer_(connection, embeddedPacket),
      logic_(*this, connection, programmer_.UpdateSucceeded()) {}

CNavigatorDlg::~CNavigatorDlg() {
    logic_.StopWatcher();
    // The programmer window is owned by this one and goes with it; its object is
    // destroyed after this body, when it has no window left.
    if (window_ != nullptr) DestroyWindow(window_);
}

bool CNavigatorDlg::Create() {
    if (window_ != nullptr) return true;
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_VRDMON_NAVIGATOR), nullptr, DialogProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

int CNavigatorDlg::DoModal() {
    if (!Create()) return -1;
    Show();
    MSG message;
    while (!result_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
        const HWND programmer = programmer_.Window();
        if (IsDialogMessageW(window_, &message)) continue;
        if (programmer != nullptr && IsDialogMessageW(programmer, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return result_.value_or(0);
}

void CNavigatorDlg::Show() {
    ShowWindow(window_, SW_SHOW);
    // The programmer window was shown during the initialisation, before its owner: some
    // window managers (Wine's among them) then put the owner, shown last, on top of it.
    // Placed back on top before the first paint, it is never seen beneath its owner.
    const HWND programmer = programmer_.Window();
    if (programmer != nullptr && IsWindowVisible(programmer)) {
        SetWindowPos(programmer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

INT_PTR CALLBACK CNavigatorDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CNavigatorDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
    }
    auto* self = reinterpret_cast<CNavigatorDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return self != nullptr ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CNavigatorDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            initialised_ = logic_.OnInitDialog();
            return initialised_ ? TRUE : FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_NAV_CONNECT:
                    logic_.OnConnect();
                    return TRUE;
                case IDC_NAV_QUIT:
                    logic_.OnQuit();
                    return TRUE;
                // Enter and Escape end the window as a dialog's OK and Cancel do, without
                // the steps of "Quit" and the close request.
                case IDOK:
                    EndDialog(IDOK);
                    return TRUE;
                case IDCANCEL:
                    EndDialog(IDCANCEL);
                    return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE:
            logic_.OnClose();
            EndDialog(IDCANCEL);
            return TRUE;
        case kUpdateSucceededMessage:
            logic_.OnUpdateSucceeded();
            return TRUE;
        case WM_NCDESTROY:
            logic_.StopWatcher();
            window_ = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

void CNavigatorDlg::ShowControl(int id, bool show) {
    EnableWindow(Control(id), show ? TRUE : FALSE);
    ShowWindow(Control(id), show ? SW_SHOW : SW_HIDE);
}

void CNavigatorDlg::MessageBox(std::string_view title, std::string_view text) {
    ShowMessageBox(window_, Widen(title), Widen(text));
}

void CNavigatorDlg::CreateProgrammer(std::string_view caption) { programmer_.Create(Widen(caption), window_); }

void CNavigatorDlg::ShowProgrammer() {
    const HWND programmer = programmer_.Window();
    ShowWindow(programmer, SW_SHOWNORMAL);
    SetWindowPos(programmer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    win32::CentreWindow(programmer, window_);
}

void CNavigatorDlg::HideProgrammer() { ShowWindow(programmer_.Window(), SW_HIDE); }

void CNavigatorDlg::BringToFront() {
    ShowWindow(window_, SW_SHOWNORMAL);
    SetActiveWindow(window_);
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CNavigatorDlg::BecomeToolWindow() {
    // No taskbar button: the tool-window bit takes the place of the application-window
    // bit, everything else about the frame stays.
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    SetWindowLongPtrW(window_, GWL_EXSTYLE, (style & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void CNavigatorDlg::CentreWindow() { win32::CentreWindow(window_, window_); }

void CNavigatorDlg::PostUpdateSucceeded() { PostMessageW(window_, kUpdateSucceededMessage, 0, 0); }

void CNavigatorDlg::SavePositions() {
    win32::SavePositions(store_, window_, ProgrammerCreated() ? programmer_.Window() : nullptr);
}

void CNavigatorDlg::RestorePositions() { win32::RestorePositions(store_, window_, programmer_.Window()); }

void CNavigatorDlg::EndDialog(int result) {
    // The watcher is joined before anything it posts to can go.
    logic_.StopWatcher();
    result_ = result;
    ShowWindow(window_, SW_HIDE);
}

}  // namespace vrdmon::win32
