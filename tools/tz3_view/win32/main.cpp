// tz3-view.exe: a live viewer of a camera through Tz3_Usb.dll (loaded by name, as every
// host program does), in a window drawn with the system's own calls.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tools/tz3_view/core/view_session.h"
#include "tools/tz3_view/core/view_settings.h"
#include "tools/tz3_view/win32/viewer_window.h"

namespace {

// A window program has no console of its own: --help and --version go to the one it was
// started from, or to the pipe its starter gave it.
void Say(const std::string& text, bool error) {
    HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if ((handle == nullptr || handle == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    }
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/, int show) {
    tz3view::ViewSettings settings;
    std::string message;
    if (const auto done = tz3view::ParseViewCommandLine(__argc, __argv, settings, message)) {
        Say(message, *done != 0);
        return *done;
    }
    tz3view::ViewSession session;
    if (session.LoadLibrary()) session.Open(settings);
    tz3view::win32::ViewerWindow window(session);
    if (!window.Create(show)) return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
