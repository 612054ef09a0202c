// vrdmon.exe: the operator's firmware programmer for the camera, in the system's own
// dialogs.
#include <windows.h>

#include "programmer/win32/vrdmon_app.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int /*show*/) {
    vrdmon::win32::CVRDMONApp app;
    app.InitInstance();
    return 0;
}
