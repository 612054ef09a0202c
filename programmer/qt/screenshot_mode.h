#pragma once
// The screenshot mode of vrdmon's windows, for the pictures in the documentation, in the
// screenshot driver vrdmon-screenshots only (never in vrdmon): with the environment
// variable VRDMON_SCREENSHOT_DIR set, it presses "Program" by itself once the camera is
// connected, saves pictures of its windows as the update
// goes on, and quits when the update has succeeded (or failed). Each picture is the
// window as drawn by the program, inside a title bar drawn by the widget style.
//
// Pictures: connection.png (connected), programmer-ready.png (the programmer window
// before the update), programmer-updating.png (the FPGA being
// programmed), update-succeeded.png (the programmer window at the end of a successful
// update), connection-update-succeeded.png (the connection window asking to quit).
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "programmer/engine/screenshot_sequence.h"

class QWidget;

namespace vrdmon::qt {

class CNavigatorDlg;

inline constexpr const char* kScreenshotDirVariable = "VRDMON_SCREENSHOT_DIR";

// The window with a title bar and frame around it, as the style draws them.
QImage GrabFramedWindow(QWidget* window);

class ScreenshotMode : public QObject, private ScreenshotWindows {
    Q_OBJECT
public:
    // nullptr unless VRDMON_SCREENSHOT_DIR is set.
    static std::unique_ptr<ScreenshotMode> FromEnvironment(CNavigatorDlg& navigator);
    ScreenshotMode(CNavigatorDlg& navigator, QString directory);

private:
    bool ConnectionWindowShown() override;
    bool ProgrammerCreated() override;
    const ProgrammerLogic& Programmer() override;
    bool ProgrammerWindowShown() override;
    bool UpdateSucceededTextShown() override;
    void Save(ScreenshotPicture picture) override;
    void PressProgram() override;
    void Quit() override;

    CNavigatorDlg& navigator_;
    QString directory_;
    ScreenshotSequence sequence_{*this};
    QTimer timer_;
};

}  // namespace vrdmon::qt
