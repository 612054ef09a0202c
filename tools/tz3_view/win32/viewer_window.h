#pragma once
// tz3-view.exe's window, drawn with the system's own calls over the same session as the
// Qt window: the live picture (StretchDIBits from the 8-bit grey image, fitted to the
// window or zoomed with the wheel and panned by dragging), the histogram, a camera
// chooser, Pause, Snapshot, Fit, automatic contrast or a level and width, and a status
// line renewed once a second.
#include <windows.h>

#include <string>

#include "tools/tz3_view/core/view_session.h"

namespace tz3view::win32 {

class ViewerWindow {
public:
    explicit ViewerWindow(ViewSession& session) : session_(session) {}
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // Creates and shows the window; false when the system refuses.
    bool Create(int show = SW_SHOWNORMAL);
    HWND Handle() const { return window_; }
    HWND Picture() const { return picture_; }
    HWND CameraChooser() const { return cameras_; }

    void ShowNewest();   // the frame timer's work
    void ShowFigures();  // the once-a-second timer's work
    std::wstring StatusText() const;
    std::wstring PixelText() const;
    // Zoom 1 shows one image pixel per screen pixel and leaves fit mode.
    void SetZoom(double zoom);
    // The picture's client position of the image's top left corner.
    POINT ImageOrigin() const;
    void HoverPixel(POINT clientPoint);
    void PressSnapshot();
    // Paints the picture into `dc` as the screen shows it (WM_PAINT and WM_PRINTCLIENT).
    void PaintPicture(HDC dc) const;

private:
    static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM w, LPARAM l);
    static LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM w, LPARAM l);
    LRESULT OnMain(UINT message, WPARAM w, LPARAM l);
    LRESULT OnPicture(UINT message, WPARAM w, LPARAM l);
    void Layout();
    void OnCommand(int id, int code);
    void FillCameraChooser();
    void ContrastChanged();
    void PaintHistogram(HDC dc, const RECT& area) const;
    double Scale() const;
    void SetText(HWND control, const std::string& text);

    ViewSession& session_;
    HWND window_ = nullptr;
    HWND picture_ = nullptr;
    HWND cameras_ = nullptr;
    HWND pause_ = nullptr;
    HWND snapshot_ = nullptr;
    HWND fit_ = nullptr;
    HWND automatic_ = nullptr;
    HWND levelLabel_ = nullptr;
    HWND level_ = nullptr;
    HWND widthLabel_ = nullptr;
    HWND width_ = nullptr;
    HWND status_ = nullptr;
    HWND pixel_ = nullptr;
    bool fitToWindow_ = true;
    double zoom_ = 1;
    POINT pan_{};
    bool dragging_ = false;
    POINT dragFrom_{};
    POINT hover_{-1, -1};
    bool filling_ = false;  // the program sets a control: not the user's change
};

}  // namespace tz3view::win32
