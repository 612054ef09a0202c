#pragma once
// The connection window (dialog template 104), the program's main window: binds the
// interface library, finds the camera, creates and shows the programmer window, and
// once an update has succeeded hides the programmer window and asks the operator to
// quit. It keeps both windows' positions between runs (window_positions.h).
//
// Visible states: library missing ("Quit", the three instruction texts); not connected
// (also "Connect"); connected ("Quit", texts 1345 and 1347, the programmer window
// shown); update succeeded ("Quit", text 1348, the programmer window hidden).
#include <windows.h>

#include <chrono>
#include <optional>
#include <span>

#include "programmer/link/camera_connection.h"
#include "programmer/win32/position_store.h"
#include "programmer/win32/programmer_dlg.h"
#include "programmer/engine/success_watcher.h"

namespace vrdmon::win32 {

inline constexpr const wchar_t* kProgrammerCaption = L"veq.zentrill usb firmware programmer FW 1.34";
inline constexpr const wchar_t* kLateProgrammerCaption = L"Programmer";
inline constexpr const wchar_t* kProgramName = L"VRDMON";
inline constexpr const wchar_t* kLibraryMissingText =
    L"Tz3_USB.dll not found!\n\nMake sure the VEQ USB Driver is installed\non your system!";
inline constexpr const wchar_t* kOpenFailedText =
    L"Open USB Port failed!\n\nPlease check your USB connection\nbetween Camera and PC!";
inline constexpr std::chrono::milliseconds kWatcherPeriod{300};

class CNavigatorDlg {
public:
    // `store`: where the window positions go; `embeddedPacket` goes to the programmer
    // window (tests give their own).
    CNavigatorDlg(PositionStore& store, CameraConnection& connection = TheCameraConnection(),
                  std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ~CNavigatorDlg();
    CNavigatorDlg(const CNavigatorDlg&) = delete;
    CNavigatorDlg& operator=(const CNavigatorDlg&) = delete;

    // Creates the window from its template and runs its initialisation (which may show
    // a message box and the programmer window); the window itself stays hidden. False
    // when the window could not be created.
    bool Create();
    // Create, show, and run the window's messages until the window ends; its result.
    int DoModal();

    HWND Window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    CProgrammerDlg& Programmer() { return programmer_; }
    bool ProgrammerCreated() const { return programmerCreated_ != 0; }
    bool WatcherRunning() const { return watcher_.Running(); }
    // What the initialisation returned: false when the library is missing.
    bool Initialised() const { return initialised_; }
    // Set once the window has ended ("Quit", close request, Enter or Escape).
    std::optional<int> Result() const { return result_; }

    void OnConnect();
    void OnQuit();
    void SavePositions();
    void RestorePositions();

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnInitDialog();
    void CheckUpdateSucceeded();  // on the watcher thread
    void OnUpdateSucceeded();     // on the GUI thread
    void CreateProgrammer(const wchar_t* caption);
    void ShowProgrammer();
    void BecomeToolWindow();
    void ShowText(int id);
    void HideText(int id);
    // Stops the watcher, closes the camera and saves the positions.
    void EndWindow();
    void End(int result);

    PositionStore& store_;
    CameraConnection& connection_;
    CProgrammerDlg programmer_;
    HWND window_ = nullptr;
    uint32_t programmerCreated_ = 0;
    bool initialised_ = false;
    std::optional<int> result_;
    SuccessWatcher watcher_;
};

}  // namespace vrdmon::win32
