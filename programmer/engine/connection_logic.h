#pragma once
// The connection window's logic without the window: start-up, "Connect", "Quit", the
// close request and the watch for a finished update. The window (Qt or Win32)
// implements ConnectionView, forwards its events here and only draws.
//
// Visible states, from the controls shown (all are shown when the window is created):
//   library missing   "Quit", texts 1344 to 1346
//   not connected     "Quit", "Connect", texts 1344 to 1346
//   connected         "Quit", texts 1345 and 1347; the programmer window shown
//   update succeeded  "Quit", text 1348; the programmer window hidden
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "programmer/engine/dialog_ids.h"
#include "programmer/engine/success_watcher.h"
#include "programmer/engine/window_texts.h"
#include "programmer/library_binding/camera_connection.h"

namespace vrdmon {

// Controls of the connection window (dialog template 104).
namespace navigator_id {
inline constexpr int kQuit = IDC_NAV_QUIT;
inline constexpr int kConnect = IDC_NAV_CONNECT;
inline constexpr int kPleaseConnect = IDC_NAV_PLEASE_CONNECT;  // shares the first line with kFoundAndConnected
inline constexpr int kOnlyOneCamera = IDC_NAV_ONLY_ONE_CAMERA;
inline constexpr int kPressConnect = IDC_NAV_PRESS_CONNECT;
inline constexpr int kFoundAndConnected = IDC_NAV_FOUND_AND_CONNECTED;
inline constexpr int kUpdateSucceeded = IDC_NAV_UPDATE_SUCCEEDED;
}  // namespace navigator_id

// Caption of both windows, and of a programmer window created at start-up.
inline constexpr const char* kProgrammerCaption = VRDMON_CAPTION;
// Caption of a programmer window created by a later "Connect".
inline constexpr const char* kLateProgrammerCaption = "Programmer";
// Caption of the program's own message boxes.
inline constexpr const char* kProgramName = "VRDMON";
inline constexpr const char* kLibraryMissingText =
    "Tz3_USB.dll not found!\n\nMake sure the VEQ USB Driver is installed\non your system!";
inline constexpr const char* kOpenFailedText =
    "Open USB Port failed!\n\nPlease check your USB connection\nbetween Camera and PC!";
// The box of a failed "Connect" when the device access layer tells why the camera did
// not open (permission, busy, not on the bus): the system's text, then the reason.
std::string OpenFailedTextWithReason(const std::string& why);
// How often the watcher looks for a finished update.
inline constexpr std::chrono::milliseconds kWatcherPeriod{300};

// What the connection logic needs of the window. Every call but PostUpdateSucceeded
// comes on the window's thread.
class ConnectionView {
public:
    virtual ~ConnectionView() = default;

    // Shows (enables and shows) or hides (disables and hides) control `id` of navigator_id.
    virtual void ShowControl(int id, bool show) = 0;
    // A message box owned by the window, with an OK button; returns when it is closed.
    virtual void MessageBox(std::string_view title, std::string_view text) = 0;

    // Creates the programmer window, owned by the connection window.
    virtual void CreateProgrammer(std::string_view caption) = 0;
    // Shows the programmer window in its restored state, on top, centred by the
    // platform's rule (over the connection window when that is visible).
    virtual void ShowProgrammer() = 0;
    virtual void HideProgrammer() = 0;

    // Shows the connection window normally, makes it the active window and brings it to the top.
    virtual void BringToFront() = 0;
    // No taskbar button: the tool-window kind instead of the application-window kind.
    virtual void BecomeToolWindow() = 0;
    // Centres the connection window on the work area.
    virtual void CentreWindow() = 0;

    // Both windows' positions, kept between runs.
    virtual void SavePositions() = 0;
    virtual void RestorePositions() = 0;

    // Ends the window's modal run with `result`.
    virtual void EndDialog(int result) = 0;

    // On the watcher's thread: the window's own thread is to call
    // ConnectionLogic::OnUpdateSucceeded (windows belong to the thread that made them).
    virtual void PostUpdateSucceeded() = 0;
};

class ConnectionLogic {
public:
    // `updateSucceeded`: the programmer window's flag, set at the end of a successful
    // update; the watcher reads and clears it.
    ConnectionLogic(ConnectionView& view, CameraConnection& connection, std::atomic<uint32_t>& updateSucceeded);
    ~ConnectionLogic() { watcher_.Stop(); }
    ConnectionLogic(const ConnectionLogic&) = delete;
    ConnectionLogic& operator=(const ConnectionLogic&) = delete;

    // The window's initialisation: false when the library is missing (the watcher is
    // not started and the window not centred then).
    bool OnInitDialog();
    void OnConnect();
    // "Quit": ends the window with result 0.
    void OnQuit();
    // The close request: the steps of "Quit" before the library goes; the window then
    // ends itself as a cancel.
    void OnClose();
    // On the window's thread, after PostUpdateSucceeded.
    void OnUpdateSucceeded();
    // Joins the watcher: whatever it posts to may go once this has returned. Every way
    // the window ends passes here.
    void StopWatcher() { watcher_.Stop(); }

    bool ProgrammerCreated() const { return programmerCreated_ != 0; }
    bool WatcherRunning() const { return watcher_.Running(); }

private:
    void CreateProgrammer(const char* caption);
    void CheckUpdateSucceeded();  // on the watcher's thread
    // Stops the watcher, closes the camera and saves the positions.
    void EndWindow();

    ConnectionView& view_;
    CameraConnection& connection_;
    std::atomic<uint32_t>& updateSucceeded_;
    uint32_t programmerCreated_ = 0;
    SuccessWatcher watcher_;
};

}  // namespace vrdmon
