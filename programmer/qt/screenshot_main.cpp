// vrdmon-screenshots: the windows of vrdmon, driven by themselves for the pictures in
// the documentation (scripts/screenshots.sh) - it presses "Program", saves pictures of
// the windows into VRDMON_SCREENSHOT_DIR as the update goes on, and quits at the end.
// A build and test tool: it is never installed, so that no station's environment can
// make a shipped program write a camera without its operator.
#include <QApplication>
#include <cstdio>

#include "programmer/qt/screenshot_mode.h"
#include "programmer/qt/vrdmon_app.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty(vrdmon::qt::kScreenshotDirVariable)) {
        std::fprintf(stderr, "usage: %s=FOLDER vrdmon-screenshots\n", vrdmon::qt::kScreenshotDirVariable);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vrdmon"));
    QApplication::setQuitOnLastWindowClosed(false);
    vrdmon::qt::CVRDMONApp app;
    app.InitInstance([](vrdmon::qt::CNavigatorDlg& navigator) -> std::shared_ptr<void> {
        return vrdmon::qt::ScreenshotMode::FromEnvironment(navigator);
    });
    return 0;
}
