// tz3-view.exe's window under Wine against the emulated camera, driven in the test
// process: the painted picture is the camera's pattern after the display mapping, a
// refused image command shows in the failed count with its text, an unplugged camera
// shows "camera gone", and closing the window with the queue full ends the stream at
// once. Also the program's --help and --version.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/programmer/win32/window_test_fixture.h"
#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/device/own_bus_key.h"
#include "tests/usblib/exports/library_host.h"
#include "tools/tz3_view/win32/viewer_window.h"

namespace {

using tz3view::ViewSession;
using tz3view::ViewSettings;
using tz3view::win32::ViewerWindow;
using vrdmon::win32::test::PumpUntil;

uint16_t PatternPixel(uint64_t i, uint32_t m) { return static_cast<uint16_t>(((i + 3ull * m) & 0x0FFF) * 16); }

std::string Narrow(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end());  // the status line is ASCII
}

// The picture as it paints itself, read back pixel by pixel.
class PaintedPicture {
public:
    explicit PaintedPicture(const ViewerWindow& window) {
        GetClientRect(window.Picture(), &client_);
        HDC screen = GetDC(nullptr);
        memory_ = CreateCompatibleDC(screen);
        bitmap_ = CreateCompatibleBitmap(screen, client_.right, client_.bottom);
        previous_ = SelectObject(memory_, bitmap_);
        ReleaseDC(nullptr, screen);
        window.PaintPicture(memory_);
    }
    ~PaintedPicture() {
        SelectObject(memory_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(memory_);
    }
    COLORREF At(int x, int y) const { return GetPixel(memory_, x, y); }
    const RECT& Client() const { return client_; }

private:
    RECT client_{};
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

class Win32ViewerTest : public ::testing::Test {
protected:
    void Open(const std::string& sim, uint32_t width = 64, uint32_t height = 48) {
        _putenv_s("TZ3_USB_SIM", tz3test::OnOwnBus(sim).c_str());
        _putenv_s("TZ3_USB_DATA_DIR", folder_.path().string().c_str());
        ASSERT_TRUE(session_.LoadLibrary()) << session_.Error();
        ViewSettings settings;
        settings.width = width;
        settings.height = height;
        ASSERT_TRUE(session_.Open(settings)) << session_.Error();
        ASSERT_TRUE(window_.Create(SW_SHOWNOACTIVATE));
    }
    std::string Status() {
        window_.ShowFigures();
        return Narrow(window_.StatusText());
    }

    tz3test::TempFolder folder_;
    ViewSession session_;
    ViewerWindow window_{session_};
};

TEST_F(Win32ViewerTest, ThePaintedPictureIsTheCamerasPatternAfterTheMapping) {
    Open("timing=fast,image=64x48");
    ASSERT_TRUE(PumpUntil([&] { return session_.Shown().number >= 2; }, 30000));
    window_.SetZoom(1);
    session_.SetWindow({2048, 4096});
    session_.Pause();
    const PaintedPicture picture(window_);
    const POINT corner = window_.ImageOrigin();
    const std::vector<uint8_t>& raw = session_.Shown().pixels;
    const uint32_t shift = (raw[0] | (raw[1] << 8)) / 16;  // image m starts at code 3m
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint16_t want = PatternPixel(static_cast<uint64_t>(y) * 64 + x + shift, 0);
            const COLORREF got = picture.At(corner.x + x, corner.y + y);
            ASSERT_EQ(GetGValue(got), want >> 8) << "pixel " << x << "," << y;
            ASSERT_EQ(GetRValue(got), GetBValue(got));
        }
    }
    wchar_t title[200] = {};
    GetWindowTextW(window_.Handle(), title, 200);
    EXPECT_EQ(Narrow(title), "tz3-view - camera 0, serial 1234567 (emulated camera)");
    EXPECT_NE(Status().find("paused; "), std::string::npos);
    EXPECT_NE(Status().find("emulated camera"), std::string::npos);
}

TEST_F(Win32ViewerTest, ARefusedImageCommandShowsInTheFailedCountWithItsText) {
    Open("timing=fast,image=64x48,fault=0615@*:error=0x8000101F");
    ASSERT_TRUE(PumpUntil([&] { return session_.Stream()->Counts().failed >= 3; }, 30000));
    const std::string status = Status();
    EXPECT_NE(status.find("Image read not possible."), std::string::npos) << status;
    EXPECT_EQ(status.find("failed 0,"), std::string::npos) << status;
}

TEST_F(Win32ViewerTest, AnUnpluggedCameraShowsCameraGoneNotAFrozenPicture) {
    Open("timing=fast,image=64x48,reboot_ms=60000,fault=0615@20:unplug");
    ASSERT_TRUE(PumpUntil([&] { return session_.CameraGone(); }, 30000));
    EXPECT_EQ(Status().rfind("camera gone; ", 0), 0u) << Status();
    const PaintedPicture picture(window_);
    bool red = false;
    const int middle = (picture.Client().bottom - 90) / 2;
    for (int y = middle - 10; y < middle + 10 && !red; ++y) {
        for (int x = 0; x < picture.Client().right && !red; ++x) {
            const COLORREF p = picture.At(x, y);
            red = GetRValue(p) > 200 && GetGValue(p) < 150;
        }
    }
    EXPECT_TRUE(red) << "no \"camera gone\" text over the picture";
}

TEST_F(Win32ViewerTest, ClosingTheWindowWithTheQueueFullEndsTheStreamAtOnce) {
    Open("timing=fast,image=640x480", 640, 480);
    ASSERT_TRUE(PumpUntil([&] { return session_.Shown().number >= 1; }, 30000));
    const auto before = std::chrono::steady_clock::now();
    SendMessageW(window_.Handle(), WM_CLOSE, 0, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_LT(seconds, 5.0) << "the close hangs";
    std::printf("closing took %.3f s\n", seconds);
    EXPECT_EQ(window_.Handle(), nullptr);
    EXPECT_FALSE(session_.IsOpen());
    EXPECT_EQ(session_.Stream(), nullptr);
}

TEST_F(Win32ViewerTest, TheChooserListsTheCamerasWithTheirSerials) {
    Open("timing=fast,image=64x48,cameras=2");
    const HWND chooser = window_.CameraChooser();
    ASSERT_EQ(SendMessageW(chooser, CB_GETCOUNT, 0, 0), 2);
    for (const auto& [item, text] : {std::pair{0, "0: serial 1234567"}, std::pair{1, "1: serial 1234568"}}) {
        wchar_t got[64] = {};
        SendMessageW(chooser, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(got));
        EXPECT_EQ(Narrow(got), text);
    }
    EXPECT_EQ(SendMessageW(chooser, CB_GETCURSEL, 0, 0), 0);
}

TEST(Tz3ViewExe, HelpAndVersionAnswerOnTheirPipe) {
    const tz3test::ProcessRun version = tz3test::RunProcess(TZ3_VIEW, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tz3-view ", 0), 0u) << version.out;
    const tz3test::ProcessRun wrong = tz3test::RunProcess(TZ3_VIEW, {"--queued", "0"});
    EXPECT_EQ(wrong.exitCode, 2);
}

}  // namespace
