#include "programmer/win32/screenshot_mode.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/dialog_ids.h"
#include "programmer/win32/navigator_dlg.h"
#include "programmer/win32/wide_text.h"

namespace vrdmon::win32 {
namespace {

constexpr UINT kTickMs = 100;
// How far the FPGA bar gets before the picture of the running update is taken.
constexpr int kUpdatingPictureAt = 40;
// The window system draws a window just shown or changed a moment later.
constexpr DWORD kSettleMs = 300;

ScreenshotMode* activeMode = nullptr;  // the timer callback's way back; one per program

bool AnySlotFailed(CProgrammerDlg& programmer) {
    for (uint32_t state : programmer.Logic().slotState) {
        if (state == slot_state::kFailed) return true;
    }
    return false;
}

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
    GetWindowTextW(text, line, 256);
    std::fprintf(stderr, "vrdmon: the connection window says \"%s\"\n", Narrow(line).c_str());
}

template <typename T>
void Put(std::vector<char>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

}  // namespace

bool SaveWindowPicture(HWND window, const std::filesystem::path& file) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    // The window as the screen shows it, frame included (the caller brings it to the
    // front first): a window asked to print itself leaves its frame and controls out
    // under Wine.
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    SelectObject(memory, previous);

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as BMP files keep their rows
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                               reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (rows != height) return false;

    constexpr uint32_t kHeadersSize = 14 + sizeof(BITMAPINFOHEADER);
    std::vector<char> out;
    out.push_back('B');
    out.push_back('M');
    Put<uint32_t>(out, kHeadersSize + static_cast<uint32_t>(pixels.size()));
    Put<uint32_t>(out, 0);
    Put<uint32_t>(out, kHeadersSize);
    const auto* headerBytes = reinterpret_cast<const char*>(&header);
    out.insert(out.end(), headerBytes, headerBytes + sizeof header);
    out.insert(out.end(), pixels.begin(), pixels.end());
    std::ofstream stream(file, std::ios::binary);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    return stream.good();
}

std::unique_ptr<ScreenshotMode> ScreenshotMode::FromEnvironment(CNavigatorDlg& navigator) {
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
    std::filesystem::create_directories(directory_, ignored);
    activeMode = this;
    timer_ = SetTimer(nullptr, 0, kTickMs, OnTimer);
}

ScreenshotMode::~ScreenshotMode() {
    if (timer_ != 0) KillTimer(nullptr, timer_);
    activeMode = nullptr;
}

void CALLBACK ScreenshotMode::OnTimer(HWND /*window*/, UINT /*message*/, UINT_PTR /*id*/, DWORD /*time*/) {
    if (activeMode != nullptr) activeMode->Tick();
}

void ScreenshotMode::OnProgress(int slot, int position) {
    CProgrammerDlg& programmer = navigator_.Programmer();
    if (stage_ != Stage::kUpdating || slot != kVelpoSlot || position < kUpdatingPictureAt ||
        programmer.Logic().slotState[kVelpoSlot] != slot_state::kBusy) {
        return;
    }
    Save(programmer.Window(), "programmer-updating.bmp");
    stage_ = Stage::kUpdateEnding;
}

void ScreenshotMode::Tick() {
    CProgrammerDlg& programmer = navigator_.Programmer();
    switch (stage_) {
        case Stage::kConnected:
            if (navigator_.Window() == nullptr || !IsWindowVisible(navigator_.Window())) return;
            if (!navigator_.ProgrammerCreated()) return Finish("no camera connected");
            // Each window alone on the screen for its picture: the programmer window
            // lies over the middle of the connection window.
            ShowWindow(programmer.Window(), SW_HIDE);
            Save(navigator_.Window(), "connection.bmp");
            ShowWindow(programmer.Window(), SW_SHOWNORMAL);
            Save(programmer.Window(), "programmer-ready.bmp");
            stage_ = Stage::kUpdating;
            // Blocks are programmed without a pause in which a timer could fire: the
            // picture of the running update is taken from the progress itself.
            programmer.SetProgressObserver([this](int slot, int position) { OnProgress(slot, position); });
            PostMessageW(programmer.Window(), WM_COMMAND, MAKEWPARAM(control_id::kProgram, BN_CLICKED), 0);
            return;
        case Stage::kUpdating:
            if (AnySlotFailed(programmer)) return Finish("the update failed");
            return;
        case Stage::kUpdateEnding: {
            if (AnySlotFailed(programmer)) return Finish("the update failed");
            const CTextBox& log = programmer.Logic().messageLog;
            const bool successLineShown = log.Count() > 0 && log.Items().back() == "Programming Firmware successful.";
            if (successLineShown && IsWindowVisible(programmer.Window())) {
                Save(programmer.Window(), "update-succeeded.bmp");
                stage_ = Stage::kSucceeded;
            }
            return;
        }
        case Stage::kSucceeded:
            if (!IsWindowVisible(navigator_.Control(IDC_NAV_UPDATE_SUCCEEDED))) return;
            Report(navigator_.Control(IDC_NAV_UPDATE_SUCCEEDED));
            Save(navigator_.Window(), "connection-update-succeeded.bmp");
            stage_ = Stage::kDone;
            navigator_.OnQuit();
            return;
        case Stage::kDone:
            return;
    }
}

void ScreenshotMode::Save(HWND window, const char* name) {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    LetWindowsDraw();
    const std::filesystem::path path = directory_ / name;
    const bool saved = SaveWindowPicture(window, path);
    std::fprintf(stderr, "vrdmon: %s %s\n", saved ? "saved" : "could not save", path.string().c_str());
}

void ScreenshotMode::Finish(const char* why) {
    std::fprintf(stderr, "vrdmon: no further pictures: %s\n", why);
    stage_ = Stage::kDone;
    navigator_.OnQuit();
}

}  // namespace vrdmon::win32
