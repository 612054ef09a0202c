/*
 * Draws the viewer window with plain Win32 calls over a ViewSession. Create registers two window
 * classes, builds the main window and its child controls, and then replaces both window procedures
 * so MainProc and PictureProc find this object through GWLP_USERDATA and hand messages to OnMain
 * and OnPicture. A 16 ms timer runs ShowNewest, which refreshes the session and invalidates the
 * picture; WM_PAINT then draws the grey image and the histogram from the session's shown image.
 * Scale, ImageOrigin, zoom_ and pan_ together map between image pixels and picture coordinates for
 * painting, hovering and dragging.
 */
#include "tools/tz3_view/win32/viewer_window.h"

#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tz3view::win32 {
namespace {

constexpr wchar_t kMainClass[] = L"Tz3ViewWindow";
constexpr wchar_t kPictureClass[] = L"Tz3ViewPicture";
// Timer ids come back in WM_TIMER's wParam, which is how OnMain tells the two timers apart.
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kFigureTimer = 2;
// The picture is renewed at about a screen's refresh rate; the stream does not wait for it.
constexpr UINT kFrameMs = 16;
constexpr UINT kFiguresMs = 1000;
// Height of the control row along the top; each control in it is 6 px shorter.
constexpr int kBarHeight = 28;
constexpr int kStatusHeight = 22;
// Strip at the bottom of the picture child kept for the histogram; Scale, ImageOrigin and
// PaintPicture all take it off the image area.
constexpr int kHistogramHeight = 90;

// Each id becomes the control's HMENU and returns as WM_COMMAND's low word; the static labels use
// 0 and are never matched.
enum ControlId { kCameras = 100, kPause, kSnapshot, kFit, kAutomatic, kLevel, kWidth };

// Converts UTF-8 to UTF-16 in two passes: the first asks for the length, the second fills a buffer
// of exactly that size. Empty text returns directly without calling the conversion.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The buffer holds one extra character for the terminator GetWindowTextW writes; the resize then
// drops it, so the result is just the text.
std::wstring TextOf(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// BITMAPINFO of an 8-bit image with the grey palette.
struct GreyBitmapInfo {
    BITMAPINFOHEADER header{};
    std::array<RGBQUAD, 256> palette{};

    // Palette entry i is the colour (i, i, i), so each image byte draws as that grey level
    // unchanged.
    GreyBitmapInfo(uint32_t width, uint32_t height) {
        header.biSize = sizeof header;
        header.biWidth = static_cast<LONG>(width);
        header.biHeight = -static_cast<LONG>(height);  // top row first
        header.biPlanes = 1;
        header.biBitCount = 8;
        header.biCompression = BI_RGB;
        header.biClrUsed = 256;
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<BYTE>(i);
            palette[static_cast<std::size_t>(i)] = RGBQUAD{v, v, v, 0};
        }
    }
};

// The static initialiser registers both classes once per process, so a second Create skips it.
// Both classes start with DefWindowProcW; Create switches each window to its own procedure later.
// The picture class has no background brush because PaintPicture covers its whole client area.
void RegisterClasses(HINSTANCE instance) {
    static const bool registered = [instance] {
        WNDCLASSW main{};
        main.lpfnWndProc = DefWindowProcW;
        main.hInstance = instance;
        main.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        main.lpszClassName = kMainClass;
        RegisterClassW(&main);
        WNDCLASSW picture = main;
        picture.hbrBackground = nullptr;
        picture.lpszClassName = kPictureClass;
        RegisterClassW(&picture);
        return true;
    }();
    (void)registered;
}

}  // namespace

// window_ is null after WM_DESTROY, so a window the user already closed is not destroyed twice.
ViewerWindow::~ViewerWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
}

bool ViewerWindow::Create(int show) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterClasses(instance);
    window_ = CreateWindowExW(0, kMainClass, Widen(session_.Title()).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 900, 700, nullptr, nullptr, instance, nullptr);
    if (window_ == nullptr) return false;
    // The object pointer is stored before the procedure is switched, so the first message reaching
    // MainProc finds it; messages sent during CreateWindowExW went to DefWindowProcW.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainProc));
    // Every control starts at 10 by 10 at the corner; Layout gives it its real place.
    auto control = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
        return CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    cameras_ = control(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL, kCameras);
    pause_ = control(L"BUTTON", L"Pause", BS_PUSHBUTTON, kPause);
    snapshot_ = control(L"BUTTON", L"Snapshot", BS_PUSHBUTTON, kSnapshot);
    fit_ = control(L"BUTTON", L"Fit", BS_AUTOCHECKBOX, kFit);
    automatic_ = control(L"BUTTON", L"Auto contrast", BS_AUTOCHECKBOX, kAutomatic);
    levelLabel_ = control(L"STATIC", L"Level", SS_RIGHT, 0);
    // ES_NUMBER lets the level and width boxes take only digits, but they can still be left empty.
    level_ = control(L"EDIT", L"2048", WS_BORDER | ES_NUMBER, kLevel);
    widthLabel_ = control(L"STATIC", L"Width", SS_RIGHT, 0);
    width_ = control(L"EDIT", L"4096", WS_BORDER | ES_NUMBER, kWidth);
    status_ = control(L"STATIC", L"", SS_LEFTNOWORDWRAP, 0);
    pixel_ = control(L"STATIC", L"", SS_RIGHT, 0);
    picture_ = CreateWindowExW(0, kPictureClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, window_, nullptr, instance,
                               nullptr);
    SetWindowLongPtrW(picture_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(picture_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PictureProc));
    const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (HWND c :
         {cameras_, pause_, snapshot_, fit_, automatic_, levelLabel_, level_, widthLabel_, width_, status_, pixel_}) {
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    // filling_ is raised around the program's own check changes so OnCommand ignores any
    // notification they cause.
    filling_ = true;
    Button_SetCheck(fit_, BST_CHECKED);
    Button_SetCheck(automatic_, session_.AutomaticContrast() ? BST_CHECKED : BST_UNCHECKED);
    filling_ = false;
    FillCameraChooser();
    Layout();
    // Errors from before the window existed go to the pixel label, which also carries snapshot and
    // open messages.
    if (!session_.Error().empty()) SetText(pixel_, session_.Error());
    ShowFigures();
    // The timers start only after the controls are filled and laid out, so the first tick finds
    // them ready.
    SetTimer(window_, kFrameTimer, kFrameMs, nullptr);
    SetTimer(window_, kFigureTimer, kFiguresMs, nullptr);
    ShowWindow(window_, show);
    return true;
}

void ViewerWindow::SetText(HWND control, const std::string& text) { SetWindowTextW(control, Widen(text).c_str()); }

std::wstring ViewerWindow::StatusText() const { return TextOf(status_); }

std::wstring ViewerWindow::PixelText() const { return TextOf(pixel_); }

// Runs on WM_SIZE. Controls go left to right, each 6 px after the previous; the picture fills the
// space between the control row and the status row, at least 1 px tall. The status text takes two
// thirds of the width: at 900 px it is 600 wide, and the readout starts at 608 and is 288 wide.
void ViewerWindow::Layout() {
    RECT client{};
    GetClientRect(window_, &client);
    const int w = client.right;
    const int h = client.bottom;
    int x = 4;
    auto place = [&](HWND control, int width, int height = kBarHeight - 6) {
        MoveWindow(control, x, 3, width, height, TRUE);
        x += width + 6;
    };
    // A drop-down combo box's height includes its open list, hence 200.
    place(cameras_, 170, 200);
    place(pause_, 70);
    place(snapshot_, 80);
    place(fit_, 50);
    place(automatic_, 110);
    place(levelLabel_, 34);
    place(level_, 60);
    place(widthLabel_, 34);
    place(width_, 60);
    const int pictureBottom = h - kStatusHeight;
    MoveWindow(picture_, 0, kBarHeight, w, std::max(pictureBottom - kBarHeight, 1), TRUE);
    MoveWindow(status_, 4, pictureBottom + 3, w * 2 / 3, kStatusHeight - 4, TRUE);
    MoveWindow(pixel_, w * 2 / 3 + 8, pictureBottom + 3, w / 3 - 12, kStatusHeight - 4, TRUE);
}

void ViewerWindow::FillCameraChooser() {
    // Raised so the selection set while refilling is not taken as the user's choice.
    filling_ = true;
    ComboBox_ResetContent(cameras_);
    for (const CameraChoice& camera : session_.ListCameras()) {
        const std::string serial = camera.serial ? std::to_string(*camera.serial) : "no answer";
        // The wide message itself: windowsx.h's macro would send the ANSI one.
        const std::wstring text = Widen(std::to_string(camera.number) + ": serial " + serial);
        const auto item =
            static_cast<int>(SendMessageW(cameras_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
        // The camera number is the item's data; OnCommand reads it back on a selection change.
        ComboBox_SetItemData(cameras_, item, camera.number);
        if (session_.IsOpen() && camera.number == session_.Settings().camera) ComboBox_SetCurSel(cameras_, item);
    }
    filling_ = false;
}

// In fit mode the scale is the smaller of the width and height ratios, the histogram strip taken
// off the height: a 640 by 512 image in a 900 by 578 picture gives min(1.406, 488/512) = 0.953.
// Otherwise, and before any image, it is zoom_.
double ViewerWindow::Scale() const {
    const ShownImage& shown = session_.Shown();
    if (!fitToWindow_ || shown.width == 0) return zoom_;
    RECT client{};
    GetClientRect(picture_, &client);
    const int height = std::max<int>(client.bottom - kHistogramHeight, 1);
    return std::min(static_cast<double>(client.right) / shown.width, static_cast<double>(height) / shown.height);
}

// Centres the scaled image in the area above the histogram and adds pan_ outside fit mode. With
// the numbers above the origin is ((900 - 610) / 2, 0) = (145, 0); a larger image gives a negative
// origin and is clipped.
POINT ViewerWindow::ImageOrigin() const {
    const ShownImage& shown = session_.Shown();
    RECT client{};
    GetClientRect(picture_, &client);
    const int height = std::max<int>(client.bottom - kHistogramHeight, 1);
    const double scale = Scale();
    POINT origin{static_cast<LONG>(std::lround((client.right - shown.width * scale) / 2)),
                 static_cast<LONG>(std::lround((height - shown.height * scale) / 2))};
    if (!fitToWindow_) {
        origin.x += pan_.x;
        origin.y += pan_.y;
    }
    return origin;
}

void ViewerWindow::SetZoom(double zoom) {
    fitToWindow_ = false;
    // Wheel zooming cannot pass 1/16 or 64; pan_ is kept, so the image moves with its offset.
    zoom_ = std::clamp(zoom, 1.0 / 16, 64.0);
    filling_ = true;
    Button_SetCheck(fit_, BST_UNCHECKED);
    filling_ = false;
    InvalidateRect(picture_, nullptr, FALSE);
}

void ViewerWindow::PaintPicture(HDC dc) const {
    RECT client{};
    GetClientRect(picture_, &client);
    RECT imageArea = client;
    // Only the area above the histogram is filled here; PaintHistogram fills its own strip.
    imageArea.bottom = std::max<LONG>(client.bottom - kHistogramHeight, 0);
    const HBRUSH background = CreateSolidBrush(RGB(48, 48, 48));
    FillRect(dc, &imageArea, background);
    DeleteObject(background);
    const ShownImage& shown = session_.Shown();
    if (shown.number != 0) {
        const GreyBitmapInfo info(shown.width, shown.height);
        const POINT origin = ImageOrigin();
        const double scale = Scale();
        // SaveDC and RestoreDC undo the clip and stretch mode afterwards.
        const int saved = SaveDC(dc);
        // The clip stops a zoomed or panned image at the top of the histogram strip.
        IntersectClipRect(dc, imageArea.left, imageArea.top, imageArea.right, imageArea.bottom);
        SetStretchBltMode(dc, COLORONCOLOR);  // nearest pixel: a zoomed pixel stays one square
        StretchDIBits(dc, origin.x, origin.y, static_cast<int>(std::lround(shown.width * scale)),
                      static_cast<int>(std::lround(shown.height * scale)), 0, 0, static_cast<int>(shown.width),
                      static_cast<int>(shown.height), shown.grey.data(), reinterpret_cast<const BITMAPINFO*>(&info),
                      DIB_RGB_COLORS, SRCCOPY);
        RestoreDC(dc, saved);
    }
    if (session_.CameraGone()) {
        // The last picture stays visible only dimmed, under the words.
        const HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 0));
        // A transparent background lets the gaps of the hatch show the image; the text then
        // switches to an opaque black background to stay readable.
        SetBkMode(dc, TRANSPARENT);
        FillRect(dc, &imageArea, hatch);
        DeleteObject(hatch);
        SetTextColor(dc, RGB(255, 96, 96));
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(0, 0, 0));
        RECT text = imageArea;
        DrawTextW(dc, L"  camera gone  ", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    RECT histogramArea = client;
    histogramArea.top = imageArea.bottom;
    PaintHistogram(dc, histogramArea);
}

// Draws the contrast window as a blue band over the codes it spans, then 256 grey bars, each the
// sum of 16 consecutive codes.
void ViewerWindow::PaintHistogram(HDC dc, const RECT& area) const {
    const HBRUSH background = CreateSolidBrush(RGB(32, 32, 32));
    FillRect(dc, &area, background);
    DeleteObject(background);
    const ShownImage& shown = session_.Shown();
    // Only the background is drawn before the first image or in a zero-width area.
    if (shown.number == 0 || area.right <= 0) return;
    const double codeWidth = static_cast<double>(area.right) / kCodes;
    RECT window{static_cast<LONG>(shown.window.Low() * codeWidth), area.top,
                static_cast<LONG>((shown.window.Low() + shown.window.width) * codeWidth), area.bottom};
    const HBRUSH windowBrush = CreateSolidBrush(RGB(48, 64, 96));
    FillRect(dc, &window, windowBrush);
    DeleteObject(windowBrush);
    std::array<uint64_t, 256> bars{};
    for (uint32_t code = 0; code < kCodes; ++code) bars[code / 16] += shown.histogram[code];
    const uint64_t highest = *std::max_element(bars.begin(), bars.end());
    // An all-zero histogram stops here, before a division by log1p(0), which is zero.
    if (highest == 0) return;
    const HBRUSH bar = CreateSolidBrush(RGB(220, 220, 220));
    const double barWidth = static_cast<double>(area.right) / bars.size();
    const int height = area.bottom - area.top - 2;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // Logarithmic, as the Qt window: a few bright pixels do not flatten the rest.
        const auto h = static_cast<LONG>(std::log1p(static_cast<double>(bars[i])) /
                                         std::log1p(static_cast<double>(highest)) * height);
        // The right edge reaches one pixel further, so truncated widths leave no gaps between
        // bars.
        RECT r{static_cast<LONG>(i * barWidth), area.bottom - h, static_cast<LONG>((i + 1) * barWidth) + 1,
               area.bottom};
        FillRect(dc, &r, bar);
    }
    DeleteObject(bar);
}

void ViewerWindow::ShowNewest() {
    const bool changed = session_.Refresh();
    if (changed && Button_GetCheck(automatic_) == BST_CHECKED) {
        // filling_ keeps the EN_CHANGE that setting an edit's text raises from reaching
        // ContrastChanged.
        filling_ = true;
        SetText(level_, std::to_string(session_.Shown().window.level));
        SetText(width_, std::to_string(session_.Shown().window.width));
        filling_ = false;
    }
    // The picture is repainted also while the camera is gone, so the overlay appears without a new
    // image.
    if (changed || session_.CameraGone()) InvalidateRect(picture_, nullptr, FALSE);
    // Refreshes the readout under a pointer that has not moved.
    if (changed && hover_.x >= 0) HoverPixel(hover_);
}

void ViewerWindow::ShowFigures() { SetText(status_, StatusLine(session_.Figures())); }

// Converts a picture point to an image pixel by dividing its offset from the origin by the scale
// and flooring: at scale 2 with origin.x 100, pointer x 105 gives x 2, and a pointer left of the
// image gives a negative x. An empty PixelAt result clears the label.
void ViewerWindow::HoverPixel(POINT clientPoint) {
    hover_ = clientPoint;
    const POINT origin = ImageOrigin();
    const double scale = Scale();
    const auto x = static_cast<int32_t>(std::floor((clientPoint.x - origin.x) / scale));
    const auto y = static_cast<int32_t>(std::floor((clientPoint.y - origin.y) / scale));
    const auto value = session_.PixelAt(x, y);
    SetText(pixel_, value ? "x " + std::to_string(x) + ", y " + std::to_string(y) + ": " + std::to_string(*value) +
                                " (code " + std::to_string(*value >> 4) + ")"
                          : std::string());
}

void ViewerWindow::PressSnapshot() {
    const auto saved = session_.Snapshot();
    SetText(pixel_, saved ? "saved " + saved->string() + " and .pgm" : session_.Error());
}

void ViewerWindow::ContrastChanged() {
    const bool automatic = Button_GetCheck(automatic_) == BST_CHECKED;
    EnableWindow(level_, !automatic);
    EnableWindow(width_, !automatic);
    if (automatic) {
        session_.SetAutomaticContrast();
    } else {
        // _wtoi gives 0 for empty or non-digit text, so the clamps matter: an emptied width box
        // becomes 1, and level stays in [0, kCodes-1].
        const int level = _wtoi(TextOf(level_).c_str());
        const int width = _wtoi(TextOf(width_).c_str());
        session_.SetWindow(
            {std::clamp(level, 0, static_cast<int>(kCodes) - 1), std::clamp(width, 1, static_cast<int>(kCodes))});
    }
    InvalidateRect(picture_, nullptr, FALSE);
}

void ViewerWindow::OnCommand(int id, int code) {
    // Changes the program makes to its own controls are not the user's and are ignored.
    if (filling_) return;
    if (id == kPause && code == BN_CLICKED) {
        if (session_.Paused()) {
            session_.Resume();
            SetWindowTextW(pause_, L"Pause");
        } else {
            session_.Pause();
            SetWindowTextW(pause_, L"Resume");
        }
        ShowFigures();
    } else if (id == kSnapshot && code == BN_CLICKED) {
        PressSnapshot();
    } else if (id == kFit && code == BN_CLICKED) {
        // Toggling Fit drops any pan; leaving fit sets zoom 1, one image pixel per screen pixel.
        fitToWindow_ = Button_GetCheck(fit_) == BST_CHECKED;
        pan_ = {};
        if (!fitToWindow_) zoom_ = 1;
        InvalidateRect(picture_, nullptr, FALSE);
    } else if (id == kAutomatic && code == BN_CLICKED) {
        ContrastChanged();
    } else if ((id == kLevel || id == kWidth) && code == EN_CHANGE) {
        ContrastChanged();
    } else if (id == kCameras && code == CBN_SELCHANGE) {
        const int item = ComboBox_GetCurSel(cameras_);
        if (item < 0) return;
        ViewSettings settings = session_.Settings();
        settings.camera = static_cast<uint32_t>(ComboBox_GetItemData(cameras_, item));
        // An open error goes to the pixel label; the pause label, title and chooser are renewed
        // whether or not Open succeeds.
        if (!session_.Open(settings)) SetText(pixel_, session_.Error());
        SetWindowTextW(pause_, L"Pause");
        SetWindowTextW(window_, Widen(session_.Title()).c_str());
        FillCameraChooser();
    }
}

LRESULT CALLBACK ViewerWindow::MainProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until Create stores the pointer, the lookup gives null and messages go to DefWindowProcW.
    return self != nullptr ? self->OnMain(message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT CALLBACK ViewerWindow::PictureProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<ViewerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self != nullptr ? self->OnPicture(message, w, l) : DefWindowProcW(window, message, w, l);
}

LRESULT ViewerWindow::OnMain(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_SIZE:
            Layout();
            return 0;
        case WM_TIMER:
            if (w == kFrameTimer) ShowNewest();
            if (w == kFigureTimer) ShowFigures();
            return 0;
        case WM_COMMAND:
            OnCommand(LOWORD(w), HIWORD(w));
            return 0;
        case WM_CLOSE:
            // The stream ends (its waiting requests cancelled) before the window goes.
            KillTimer(window_, kFrameTimer);
            KillTimer(window_, kFigureTimer);
            session_.Close();
            // DestroyWindow leads to WM_DESTROY below.
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY:
            // Clearing window_ keeps the destructor from destroying it again; PostQuitMessage ends
            // the message loop.
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window_, message, w, l);
    }
}

LRESULT ViewerWindow::OnPicture(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(picture_, &paint);
            PaintPicture(dc);
            EndPaint(picture_, &paint);
            return 0;
        }
        case WM_PRINTCLIENT:
            // WM_PRINTCLIENT carries the target dc in wParam, so a caller can capture what the
            // screen shows.
            PaintPicture(reinterpret_cast<HDC>(w));
            return 0;
        case WM_ERASEBKGND:
            // Returning 1 reports the background as erased; PaintPicture covers the whole client
            // area anyway, so nothing flashes.
            return 1;
        case WM_LBUTTONDOWN:
            // Dragging is possible only outside fit mode; the capture keeps mouse moves coming
            // while the pointer is outside the picture until the button is released.
            if (!fitToWindow_) {
                dragging_ = true;
                dragFrom_ = {GET_X_LPARAM(l), GET_Y_LPARAM(l)};
                SetCapture(picture_);
            }
            return 0;
        case WM_LBUTTONUP:
            dragging_ = false;
            ReleaseCapture();
            return 0;
        case WM_MOUSEMOVE: {
            const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            if (dragging_) {
                // The pan grows by the movement since the last message; advancing dragFrom_ counts
                // each step once.
                pan_.x += at.x - dragFrom_.x;
                pan_.y += at.y - dragFrom_.y;
                dragFrom_ = at;
                InvalidateRect(picture_, nullptr, FALSE);
            }
            // The readout follows the pointer also while dragging.
            HoverPixel(at);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Only the wheel's direction counts: each message doubles or halves the current scale,
            // starting from the fitted scale in fit mode, so 0.953 becomes 1.906 and fit mode
            // ends.
            SetZoom(Scale() * (GET_WHEEL_DELTA_WPARAM(w) > 0 ? 2.0 : 0.5));
            return 0;
        default:
            return DefWindowProcW(picture_, message, w, l);
    }
}

}  // namespace tz3view::win32
