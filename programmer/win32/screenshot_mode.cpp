/*
 * Drives the screenshot mode. A thread timer ticks every 100 ms and, through the file-wide
 * activeMode pointer, advances the ScreenshotSequence. The sequence calls back the
 * ScreenshotWindows overrides here to ask about window state, press Program, save pictures and
 * quit. Saving raises the window, forces a repaint, runs paint messages for a settle time, then
 * copies the screen pixels into a 24-bit bottom-up BMP. During an update, progress reaches the
 * sequence through the programmer window's observer rather than the timer.
 */
#include "programmer/win32/screenshot_mode.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "programmer/engine/dialog_ids.h"
#include "programmer/win32/navigator_dlg.h"
#include "programmer/win32/wide_text.h"

namespace vrdmon::win32 {
namespace {

constexpr UINT kTickMs = 100;
// The window system draws a window just shown or changed a moment later.
constexpr DWORD kSettleMs = 300;

// Set by the constructor and cleared by the destructor; a second ScreenshotMode would take the
// pointer over.
ScreenshotMode* activeMode = nullptr;  // the timer callback's way back; one per program

// Handles only paint messages for about kSettleMs, sleeping 20 ms between rounds. The unsigned
// difference of tick counts stays correct when the counter wraps.
void LetWindowsDraw() {
    const DWORD start = GetTickCount();
    MSG message;
    while (GetTickCount() - start < kSettleMs) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) DispatchMessageW(&message);
        Sleep(20);
    }
}

// What the connection window asks of the operator, for the script that runs the program.
void Report(HWND text) {
    wchar_t line[256] = {};
    // Longer text is cut to 255 characters and stays NUL-terminated.
    GetWindowTextW(text, line, 256);
    std::fprintf(stderr, "vrdmon: the connection window says \"%s\"\n", Narrow(line).c_str());
}

template <typename T>
void Put(std::vector<char>& out, T value) {
    // Bytes go lowest first, as BMP fields are stored: the value 54 appends 54, 0, 0, 0.
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::filesystem::path& file) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // A window with no area, including a rectangle left at zero, gives false before any GDI object
    // is made.
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // The window as the screen shows it, frame included (the caller brings it to the
    // front first): a window asked to print itself leaves its frame and controls out
    // under Wine.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is deselected because GetDIBits requires that it not be selected into a device
    // context.
    SelectObject(memory, previous);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as BMP files keep their rows
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    // Rows are padded to four bytes: a width of 101 gives 303 bytes, rounded up to 304.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // A short read gives false and writes no file.
    if (rows != height) return false;

    // A 14-byte file header plus the 40-byte info header gives 54, the offset of the pixels.
    constexpr uint32_t kHeadersSize = 14 + sizeof(BITMAPINFOHEADER);
    std::vector<char> out;
    out.push_back('B');
    out.push_back('M');
    // File size, then two reserved 16-bit fields written as one zero, then the pixel offset.
    Put<uint32_t>(out, kHeadersSize + static_cast<uint32_t>(pixels.size()));
    Put<uint32_t>(out, 0);
    Put<uint32_t>(out, kHeadersSize);
    const auto* headerBytes = reinterpret_cast<const char*>(&header);
    out.insert(out.end(), headerBytes, headerBytes + sizeof header);
    out.insert(out.end(), pixels.begin(), pixels.end());
    std::ofstream stream(file, std::ios::binary);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    // False when the file could not be opened or written.
    return stream.good();
}

std::unique_ptr<ScreenshotMode> ScreenshotMode::FromEnvironment(CNavigatorDlg& navigator) {
    // The first call returns the length including the NUL. The second returns the characters
    // copied without it, and the resize drops the NUL.
    const DWORD length = GetEnvironmentVariableW(kScreenshotDirVariable, nullptr, 0);
    if (length == 0) return nullptr;
    std::wstring directory(length, L'\0');
    directory.resize(GetEnvironmentVariableW(kScreenshotDirVariable, directory.data(), length));
    if (directory.empty()) return nullptr;
    return std::make_unique<ScreenshotMode>(navigator, directory);
}

ScreenshotMode::ScreenshotMode(CNavigatorDlg& navigator, std::filesystem::path directory)
    : navigator_(navigator), directory_(std::move(directory)) {
    std::error_code ignored;
    // Errors are ignored; a directory that could not be made shows later as "could not save".
    std::filesystem::create_directories(directory_, ignored);
    activeMode = this;
    // A thread timer with a callback and no window fires only while this thread's message loop
    // dispatches messages.
    timer_ = SetTimer(nullptr, 0, kTickMs, OnTimer);
}

ScreenshotMode::~ScreenshotMode() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    activeMode = nullptr;
}

void CALLBACK ScreenshotMode::OnTimer(HWND /*window*/, UINT /*message*/, UINT_PTR /*id*/, DWORD /*time*/) {
    // A tick that arrives after destruction does nothing.
    if (activeMode != nullptr) activeMode->sequence_.Tick();
}

bool ScreenshotMode::ConnectionWindowShown() {
    return navigator_.Window() != nullptr && IsWindowVisible(navigator_.Window());
}

bool ScreenshotMode::ProgrammerCreated() { return navigator_.ProgrammerCreated(); }

const ProgrammerLogic& ScreenshotMode::Programmer() { return navigator_.Programmer().Logic(); }

bool ScreenshotMode::ProgrammerWindowShown() { return IsWindowVisible(navigator_.Programmer().Window()); }

bool ScreenshotMode::UpdateSucceededTextShown() {
    return IsWindowVisible(navigator_.Control(IDC_NAV_UPDATE_SUCCEEDED));
}

void ScreenshotMode::Save(ScreenshotPicture picture) {
    HWND programmer = navigator_.Programmer().Window();
    switch (picture) {
        case ScreenshotPicture::kConnection:
            // Each window alone on the screen for its picture: the programmer window
            // lies over the middle of the connection window.
            ShowWindow(programmer, SW_HIDE);
            SaveWindow(navigator_.Window(), picture);
            // The programmer window comes back after the connection window's picture.
            ShowWindow(programmer, SW_SHOWNORMAL);
            return;
        case ScreenshotPicture::kConnectionUpdateSucceeded:
            // The text the window shows is printed for the script before the picture.
            Report(navigator_.Control(IDC_NAV_UPDATE_SUCCEEDED));
            SaveWindow(navigator_.Window(), picture);
            return;
        case ScreenshotPicture::kProgrammerReady:
        case ScreenshotPicture::kProgrammerUpdating:
        case ScreenshotPicture::kUpdateSucceeded:
            SaveWindow(programmer, picture);
            return;
    }
}

void ScreenshotMode::PressProgram() {
    CProgrammerDlg& programmer = navigator_.Programmer();
    // The observer is installed before the click is posted, so it sees every progress position the
    // update reports. The click is posted, not sent, so it runs from the message loop after this
    // tick returns.
    programmer.SetProgressObserver([this](int slot, int position) { sequence_.OnProgress(slot, position); });
    PostMessageW(programmer.Window(), WM_COMMAND, MAKEWPARAM(control_id::kProgram, BN_CLICKED), 0);
}

void ScreenshotMode::Quit() { navigator_.OnQuit(); }

void ScreenshotMode::SaveWindow(HWND window, ScreenshotPicture picture) {
    // Raised to the top without moving or resizing, because the picture copies screen pixels and
    // anything covering the window would appear in it.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    LetWindowsDraw();
    const std::filesystem::path path = directory_ / (std::string(ScreenshotFileStem(picture)) + ".bmp");
    const bool saved = SaveWindowPicture(window, path);
    // Every save attempt is reported on stderr with its path.
    std::fprintf(stderr, "vrdmon: %s %s\n", saved ? "saved" : "could not save", path.string().c_str());
}

}  // namespace vrdmon::win32
