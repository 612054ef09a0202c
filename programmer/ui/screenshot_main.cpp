// vrdmon-screenshots: the windows of vrdmon, driven by themselves for the pictures in
// the documentation (scripts/screenshots.sh) - it presses "Program", saves pictures of
// the windows into VRDMON_SCREENSHOT_DIR as the update goes on, and quits at the end.
// A build and test tool: it is never installed, so that no station's environment can
// make a shipped program write a camera without its operator.
#include <QApplication>
#include <cstdio>

#include "programmer/ui/screenshot_mode.h"
#include "programmer/ui/vrdmon_app.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty(vrdmon::ui::kScreenshotDirVariable)) {
        std::fprintf(stderr, "usage: %s=FOLDER vrdmon-screenshots\n", vrdmon::ui::kScreenshotDirVariable);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vrdmon"));
    QApplication::setQuitOnLastWindowClosed(false);
    vrdmon::ui::CVRDMONApp app;
    app.InitInstance([](vrdmon::ui::CNavigatorDlg& navigator) -> std::shared_ptr<void> {
        return vrdmon::ui::ScreenshotMode::FromEnvironment(navigator);
    });
    return 0;
}
