#include "programmer/win32/navigator_dlg.h"

#include "programmer/win32/dialog_ids.h"
#include "programmer/win32/message_box.h"
#include "programmer/win32/window_positions.h"

namespace vrdmon::win32 {
namespace {

// Posted by the watcher thread: the window's own thread does the window work.
constexpr UINT kUpdateSucceededMessage = WM_APP + 1;

}  // namespace

CNavigatorDlg::CNavigatorDlg(PositionStore& store, CameraConnection& connection,
                             std::optional<std::span<const uint8_t>> embeddedPacket)
    : store_(store), connection_(connection), programmer_(connection, embeddedPacket) {}

CNavigatorDlg::~CNavigatorDlg() {
    watcher_.Stop();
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
    ShowWindow(window_, SW_SHOW);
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
            initialised_ = OnInitDialog();
            return initialised_ ? TRUE : FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_NAV_CONNECT: OnConnect(); return TRUE;
                case IDC_NAV_QUIT: OnQuit(); return TRUE;
                // Enter and Escape end the window as a dialog's OK and Cancel do, without
                // the steps of "Quit" and the close request.
                case IDOK: End(IDOK); return TRUE;
                case IDCANCEL: End(IDCANCEL); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE:
            EndWindow();
            End(IDCANCEL);
            return TRUE;
        case kUpdateSucceededMessage:
            OnUpdateSucceeded();
            return TRUE;
        case WM_NCDESTROY:
            watcher_.Stop();
            window_ = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

bool CNavigatorDlg::OnInitDialog() {
    if (BindInterfaceLibrary(&connection_.libraryModule) != 0) {
        ShowMessageBox(window_, kProgramName, kLibraryMissingText);
        HideText(IDC_NAV_CONNECT);
        HideText(IDC_NAV_FOUND_AND_CONNECTED);
        HideText(IDC_NAV_UPDATE_SUCCEEDED);
        return false;
    }
    if (connection_.OpenCamera(0, 0) != 0) {
        HideText(IDC_NAV_FOUND_AND_CONNECTED);
    } else {
        connection_.connected = 1;
        connection_.CloseCamera();
        CreateProgrammer(kProgrammerCaption);
        ShowProgrammer();
        HideText(IDC_NAV_PLEASE_CONNECT);
        HideText(IDC_NAV_PRESS_CONNECT);
        HideText(IDC_NAV_CONNECT);
        BecomeToolWindow();
    }
    HideText(IDC_NAV_UPDATE_SUCCEEDED);
    watcher_.Start([this] { CheckUpdateSucceeded(); }, kWatcherPeriod);
    CentreWindow(window_, window_);
    return true;
}

void CNavigatorDlg::OnConnect() {
    if (connection_.OpenCamera(0, 0) != 0) {
        ShowMessageBox(window_, kProgramName, kOpenFailedText);
        connection_.connected = 0;
        HideText(IDC_NAV_FOUND_AND_CONNECTED);
        ShowText(IDC_NAV_PLEASE_CONNECT);
        ShowText(IDC_NAV_PRESS_CONNECT);
        return;
    }
    // The camera stays open for the update.
    connection_.connected = 1;
    if (programmerCreated_ == 0) CreateProgrammer(kLateProgrammerCaption);
    ShowProgrammer();
    ShowText(IDC_NAV_FOUND_AND_CONNECTED);
    HideText(IDC_NAV_PLEASE_CONNECT);
    HideText(IDC_NAV_PRESS_CONNECT);
    HideText(IDC_NAV_CONNECT);
}

void CNavigatorDlg::CreateProgrammer(const wchar_t* caption) {
    programmer_.Create(caption, window_);
    RestorePositions();
    programmerCreated_ = 1;
}

void CNavigatorDlg::ShowProgrammer() {
    const HWND programmer = programmer_.Window();
    ShowWindow(programmer, SW_SHOWNORMAL);
    SetWindowPos(programmer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    CentreWindow(programmer, window_);
}

void CNavigatorDlg::CheckUpdateSucceeded() {
    uint32_t succeeded = 1;
    if (!programmer_.UpdateSucceeded().compare_exchange_strong(succeeded, 0)) return;
    PostMessageW(window_, kUpdateSucceededMessage, 0, 0);
}

void CNavigatorDlg::OnUpdateSucceeded() {
    ShowText(IDC_NAV_UPDATE_SUCCEEDED);
    for (int text : {IDC_NAV_PLEASE_CONNECT, IDC_NAV_ONLY_ONE_CAMERA, IDC_NAV_PRESS_CONNECT,
                     IDC_NAV_FOUND_AND_CONNECTED}) {
        HideText(text);
    }
    ShowWindow(window_, SW_SHOWNORMAL);
    SetActiveWindow(window_);
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SavePositions();
    ShowWindow(programmer_.Window(), SW_HIDE);
    BecomeToolWindow();
    CentreWindow(window_, window_);
}

void CNavigatorDlg::BecomeToolWindow() {
    // No taskbar button: the tool-window bit takes the place of the application-window
    // bit, everything else about the frame stays.
    const LONG_PTR style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    SetWindowLongPtrW(window_, GWL_EXSTYLE, (style & ~WS_EX_APPWINDOW) | WS_EX_TOOLWINDOW);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void CNavigatorDlg::ShowText(int id) {
    EnableWindow(Control(id), TRUE);
    ShowWindow(Control(id), SW_SHOW);
}

void CNavigatorDlg::HideText(int id) {
    EnableWindow(Control(id), FALSE);
    ShowWindow(Control(id), SW_HIDE);
}

void CNavigatorDlg::SavePositions() {
    win32::SavePositions(store_, window_, programmerCreated_ != 0 ? programmer_.Window() : nullptr);
}

void CNavigatorDlg::RestorePositions() { win32::RestorePositions(store_, window_, programmer_.Window()); }

void CNavigatorDlg::EndWindow() {
    watcher_.Stop();
    connection_.CloseCamera();
    SavePositions();
}

void CNavigatorDlg::OnQuit() {
    EndWindow();
    UnbindInterfaceLibrary(&connection_.libraryModule);
    End(0);
}

void CNavigatorDlg::End(int result) {
    // The watcher is joined before anything it posts to can go.
    watcher_.Stop();
    result_ = result;
    ShowWindow(window_, SW_HIDE);
}

}  // namespace vrdmon::win32
