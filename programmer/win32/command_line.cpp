#include "programmer/win32/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "programmer/engine/version_text.h"

namespace vrdmon::win32 {
namespace {

void WriteOut(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A program of the window subsystem started from a console has no standard output
    // of its own: it borrows its parent's console.
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool AnswerCommandLine() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return false;
    bool answered = false;
    for (int i = 1; i < count && !answered; ++i) {
        const std::wstring argument = arguments[i];
        if (argument == L"--version") {
            WriteOut(VersionText("vrdmon"));
            answered = true;
        } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            WriteOut(
                "Usage: vrdmon [--help] [--version]\n"
                "The operator's firmware programmer for the camera: the connection window finds the camera,\n"
                "the programmer window updates it (\"Program\"). vrdmon-cli does the same from a console.\n"
                "With TZ3_USB_SIM set it works on an emulated camera and says so in its log.\n");
            answered = true;
        }
    }
    LocalFree(arguments);
    return answered;
}

}  // namespace vrdmon::win32
