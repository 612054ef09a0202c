#pragma once
// The connection window (dialog template 104), the program's main window, as a Win32
// dialog: its logic (binding the library, finding the camera, the programmer window, the
// watch for a finished update) is ConnectionLogic; this window shows what it asks for
// and forwards the operator's commands. It keeps both windows' positions between runs
// (window_positions.h).
#include <windows.h>

#include <optional>
#include <span>

#include "programmer/engine/connection_logic.h"
#include "programmer/library_binding/camera_connection.h"
#include "programmer/win32/position_store.h"
#include "programmer/win32/programmer_dlg.h"

namespace vrdmon::win32 {

class CNavigatorDlg : private ConnectionView {
public:
    // `store`: where the window positions go; `embeddedPacket` goes to the programmer
    // window (tests give their own).
    CNavigatorDlg(PositionStore& store, CameraConnection& connection = TheCameraConnection(),
                  std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ~CNavigatorDlg() override;
    CNavigatorDlg(const CNavigatorDlg&) = delete;
    CNavigatorDlg& operator=(const CNavigatorDlg&) = delete;

    // Creates the window from its template and runs its initialisation (which may show
    // a message box and the programmer window); the window itself stays hidden. False
    // when the window could not be created.
    bool Create();
    // Shows the created window as the program does at start-up: a programmer window the
    // initialisation showed stays above it.
    void Show();
    // Create, show, and run the window's messages until the window ends; its result.
    int DoModal();

    HWND Window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    CProgrammerDlg& Programmer() { return programmer_; }
    bool ProgrammerCreated() const { return logic_.ProgrammerCreated(); }
    bool WatcherRunning() const { return logic_.WatcherRunning(); }
    // What the initialisation returned: false when the library is missing.
    bool Initialised() const { return initialised_; }
    // Set once the window has ended ("Quit", close request, Enter or Escape).
    std::optional<int> Result() const { return result_; }

    void OnConnect() { logic_.OnConnect(); }
    void OnQuit() { logic_.OnQuit(); }
    void SavePositions() override;
    void RestorePositions() override;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // ConnectionView
    void ShowControl(int id, bool show) override;
    void MessageBox(std::string_view title, std::string_view text) override;
    void CreateProgrammer(std::string_view caption) override;
    void ShowProgrammer() override;
    void HideProgrammer() override;
    void BringToFront() override;
    void BecomeToolWindow() override;
    void CentreWindow() override;
    void EndDialog(int result) override;
    void PostUpdateSucceeded() override;

    PositionStore& store_;
    CProgrammerDlg programmer_;
    ConnectionLogic logic_;
    HWND window_ = nullptr;
    bool initialised_ = false;
    std::optional<int> result_;
};

}  // namespace vrdmon::win32
