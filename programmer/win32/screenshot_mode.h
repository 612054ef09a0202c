#pragma once
// The screenshot mode of vrdmon.exe's windows, for the pictures in the documentation, in
// the screenshot driver vrdmon-screenshots.exe only (never in vrdmon.exe): with the
// environment variable VRDMON_SCREENSHOT_DIR set, it presses "Program" by itself once
// the camera is connected, saves pictures of its windows (BMP files, each
// window with its frame as the system draws it) as the update goes on, and quits when
// the update has succeeded (or failed).
//
// Pictures: connection.bmp (connected), programmer-ready.bmp (the programmer window
// before the update), programmer-updating.bmp (the FPGA being programmed),
// update-succeeded.bmp (the programmer window at the end of a successful update),
// connection-update-succeeded.bmp (the connection window asking to quit).
#include <windows.h>

#include <filesystem>
#include <memory>

#include "programmer/engine/screenshot_sequence.h"

namespace vrdmon::win32 {

class CNavigatorDlg;

inline constexpr const wchar_t* kScreenshotDirVariable = L"VRDMON_SCREENSHOT_DIR";

// Saves what the screen shows of `window` (frame included) as a 24-bit BMP file; false
// when that fails.
bool SaveWindowPicture(HWND window, const std::filesystem::path& file);

class ScreenshotMode : private ScreenshotWindows {
public:
    // nullptr unless VRDMON_SCREENSHOT_DIR is set.
    static std::unique_ptr<ScreenshotMode> FromEnvironment(CNavigatorDlg& navigator);
    ScreenshotMode(CNavigatorDlg& navigator, std::filesystem::path directory);
    ~ScreenshotMode() override;
    ScreenshotMode(const ScreenshotMode&) = delete;
    ScreenshotMode& operator=(const ScreenshotMode&) = delete;

private:
    static void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);

    bool ConnectionWindowShown() override;
    bool ProgrammerCreated() override;
    const ProgrammerLogic& Programmer() override;
    bool ProgrammerWindowShown() override;
    bool UpdateSucceededTextShown() override;
    void Save(ScreenshotPicture picture) override;
    void PressProgram() override;
    void Quit() override;
    void SaveWindow(HWND window, ScreenshotPicture picture);

    CNavigatorDlg& navigator_;
    std::filesystem::path directory_;
    ScreenshotSequence sequence_{*this};
    UINT_PTR timer_ = 0;
};

}  // namespace vrdmon::win32
