#pragma once
// The connection window (template 104), the program's main window, drawn with Qt: its
// logic (binding the library, finding the camera, the programmer window, the watch for a
// finished update) is ConnectionLogic; this window shows what it asks for and forwards
// the operator's commands. It keeps both windows' positions between runs
// (window_positions.h).
#include <optional>
#include <span>

#include "programmer/engine/connection_logic.h"
#include "programmer/library_binding/camera_connection.h"
#include "programmer/qt/programmer_dlg.h"
#include "programmer/qt/template_dialog.h"
#include "programmer/qt/window_centring.h"

namespace vrdmon::qt {

class CNavigatorDlg : public TemplateDialog, private ConnectionView {
    Q_OBJECT
public:
    // `embeddedPacket` goes to the programmer window (tests give their own).
    explicit CNavigatorDlg(QWidget* parent = nullptr, CameraConnection& connection = TheCameraConnection(),
                           std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ~CNavigatorDlg() override;

    // Initialises the window and runs it modally until it ends; the dialog's result.
    int DoModal();
    // Dialog initialisation: false when the library is missing.
    bool OnInitDialog() { return logic_.OnInitDialog(); }

    CProgrammerDlg& Programmer() { return programmer_; }
    bool ProgrammerCreated() const { return logic_.ProgrammerCreated(); }
    bool WatcherRunning() const { return logic_.WatcherRunning(); }

    void SavePositions() override;
    void RestorePositions() override;

public slots:
    void OnConnect() { logic_.OnConnect(); }
    void OnQuit() { logic_.OnQuit(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Every way the dialog ends passes here: the watcher is stopped and joined first.
    void done(int result) override;

private:
    // ConnectionView
    void ShowControl(int id, bool show) override;
    void MessageBox(std::string_view title, std::string_view text) override;
    void CreateProgrammer(std::string_view caption) override;
    void ShowProgrammer() override;
    void HideProgrammer() override { programmer_.hide(); }
    void BringToFront() override;
    void BecomeToolWindow() override;
    void CentreWindow() override { qt::CentreWindow(this, nullptr, this); }
    void EndDialog(int result) override { done(result); }
    void PostUpdateSucceeded() override;

    CProgrammerDlg programmer_;
    ConnectionLogic logic_;
};

}  // namespace vrdmon::qt
