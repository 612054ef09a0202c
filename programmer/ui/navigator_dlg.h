#pragma once
// The connection window (template 104), the program's main window: binds the interface
// library, finds the camera, creates and shows the programmer window, and once an
// update has succeeded hides the programmer window and asks the operator to quit. It
// keeps both windows' positions between runs (window_positions.h).
//
// Visible states: library missing ("Quit", the three instruction texts); not connected
// (also "Connect"); connected ("Quit", texts 1345 and 1347, the programmer window
// shown); update succeeded ("Quit", text 1348, the programmer window hidden).
#include <chrono>

#include "programmer/link/camera_connection.h"
#include "programmer/ui/programmer_dlg.h"
#include "programmer/engine/success_watcher.h"
#include "programmer/ui/template_dialog.h"

namespace vrdmon::ui {

inline constexpr const char* kLibraryMissingText =
    "Tz3_USB.dll not found!\n\nMake sure the VEQ USB Driver is installed\non your system!";
inline constexpr const char* kOpenFailedText =
    "Open USB Port failed!\n\nPlease check your USB connection\nbetween Camera and PC!";
inline constexpr std::chrono::milliseconds kWatcherPeriod{300};

class CNavigatorDlg : public TemplateDialog {
    Q_OBJECT
public:
    // `embeddedPacket` goes to the programmer window (tests give their own).
    explicit CNavigatorDlg(QWidget* parent = nullptr, CameraConnection& connection = TheCameraConnection(),
                           std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ~CNavigatorDlg() override;

    // Initialises the window and runs it modally until it ends; the dialog's result.
    int DoModal();
    // Dialog initialisation: false when the library is missing.
    bool OnInitDialog();

    CProgrammerDlg& Programmer() { return programmer_; }
    bool ProgrammerCreated() const { return programmerCreated_ != 0; }
    bool WatcherRunning() const { return watcher_.Running(); }

    void SavePositions();
    void RestorePositions();

public slots:
    void OnConnect();
    void OnQuit();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Every way the dialog ends passes here: the watcher is stopped and joined first.
    void done(int result) override;

private:
    void CheckUpdateSucceeded();  // on the watcher thread
    void OnUpdateSucceeded();     // on the GUI thread
    void CreateProgrammer(const char* caption);
    void ShowProgrammer();
    void BecomeToolWindow();
    void EndWindow();

    CameraConnection& connection_;
    CProgrammerDlg programmer_;
    uint32_t programmerCreated_ = 0;
    SuccessWatcher watcher_;
};

}  // namespace vrdmon::ui
