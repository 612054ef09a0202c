// vrdmon.exe: the operator's firmware programmer for the camera, in the system's own
// dialogs.
#include <windows.h>

#include "programmer/win32/command_line.h"
#include "programmer/win32/vrdmon_app.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
    // --help and --version answer on the console it was started from, without a window.
    if (vrdmon::win32::AnswerCommandLine()) return 0;
    vrdmon::win32::CVRDMONApp app;
    app.InitInstance();
    return 0;
}
