// vrdmon-screenshots.exe: the windows of vrdmon.exe, driven by themselves for the
// pictures in the documentation (scripts/windows-screenshots.sh) - it presses "Program",
// saves pictures of the windows into VRDMON_SCREENSHOT_DIR as the update goes on, and
// quits at the end. A build and test tool: it is never installed, so that no station's
// environment can make a shipped program write a camera without its operator.
#include <windows.h>

#include "programmer/win32/screenshot_mode.h"
#include "programmer/win32/vrdmon_app.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
    if (GetEnvironmentVariableW(vrdmon::win32::kScreenshotDirVariable, nullptr, 0) == 0) return 2;
    vrdmon::win32::CVRDMONApp app;
    app.InitInstance([](vrdmon::win32::CNavigatorDlg& navigator) -> std::shared_ptr<void> {
        return vrdmon::win32::ScreenshotMode::FromEnvironment(navigator);
    });
    return 0;
}
