// tz3-view's Qt window against the emulated camera (Qt's offscreen platform): the picture
// on the screen is the camera's pattern after the display mapping, a refused image
// command shows in the failed count with its text, an unplugged camera shows "camera
// gone", and closing the window with the queue full ends the stream at once. Also the
// program's --help and --version, which answer without a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/beside_this_program.h"
#include "tests/support/child_process.h"
#include "tests/usblib/device/own_bus_key.h"
#include "tests/usblib/exports/library_host.h"
#include "tools/tz3_view/qt/image_view.h"
#include "tools/tz3_view/qt/viewer_window.h"

namespace {

using tz3view::ViewerWindow;
using tz3view::ViewSession;
using tz3view::ViewSettings;

uint16_t PatternPixel(uint64_t i, uint32_t m) { return static_cast<uint16_t>(((i + 3ull * m) & 0x0FFF) * 16); }

template <typename Condition>
bool WaitFor(Condition done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

class ViewerWindowTest : public ::testing::Test {
protected:
    // Loads the library on the emulated camera `sim` and opens camera 0 of `width` x `height`.
    void Open(const std::string& sim, uint32_t width = 64, uint32_t height = 48) {
        setenv("TZ3_USB_SIM", tz3test::OnOwnBus(sim).c_str(), 1);
        setenv("TZ3_USB_DATA_DIR", folder_.path().string().c_str(), 1);
        ASSERT_TRUE(session_.LoadLibrary()) << session_.Error();
        ViewSettings settings;
        settings.width = width;
        settings.height = height;
        settings.snapshotFolder = (folder_.path() / "snapshots").string();
        ASSERT_TRUE(session_.Open(settings)) << session_.Error();
        window_ = std::make_unique<ViewerWindow>(session_);
        window_->show();
    }
    std::string Status() {
        window_->ShowFigures();
        return window_->StatusText().text().toStdString();
    }

    tz3test::TempFolder folder_;
    ViewSession session_;
    std::unique_ptr<ViewerWindow> window_;
};

TEST_F(ViewerWindowTest, ThePictureOnTheScreenIsTheCamerasPatternAfterTheMapping) {
    Open("timing=fast,image=64x48");
    ASSERT_TRUE(WaitFor([&] { return session_.Shown().number >= 2; }));
    // One screen pixel per camera pixel, and the full window: the grey value is the high
    // byte of the camera's word.
    window_->Picture().SetZoom(1);
    window_->Picture().resize(200, 200);
    session_.SetWindow({2048, 4096});
    session_.Pause();  // the picture holds still while it is read off the screen
    window_->ShowNewest();
    const QImage screen = window_->Picture().grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint corner = window_->Picture().ImagePixelAt(QPointF(0, 0)) * -1;
    const std::vector<uint8_t>& raw = session_.Shown().pixels;
    // Image m starts at code 3m (mod 4096): the rest follows from pixel 0.
    const uint32_t shift = (raw[0] | (raw[1] << 8)) / 16;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint16_t want = PatternPixel(static_cast<uint64_t>(y) * 64 + x + shift, 0);
            const QRgb got = screen.pixel(corner.x() + x, corner.y() + y);
            ASSERT_EQ(qGray(got), want >> 8) << "pixel " << x << "," << y << ", image starting at code " << shift;
        }
    }
    EXPECT_EQ(window_->windowTitle().toStdString(), "tz3-view - camera 0, serial 1234567 (emulated camera)");
    EXPECT_NE(Status().find("paused; "), std::string::npos);
    EXPECT_NE(Status().find("emulated camera"), std::string::npos);
}

TEST_F(ViewerWindowTest, ThePixelUnderTheCursorAndTheSnapshotCarryTheCamerasValues) {
    Open("timing=fast,image=64x48");
    ASSERT_TRUE(WaitFor([&] { return session_.Shown().number >= 1; }));
    session_.Pause();
    window_->ShowNewest();
    window_->Picture().SetZoom(1);
    const std::vector<uint8_t> raw = session_.Shown().pixels;
    const uint16_t pixel = static_cast<uint16_t>(raw[2 * (5 * 64 + 7)] | (raw[2 * (5 * 64 + 7) + 1] << 8));
    const QPoint corner = window_->Picture().ImagePixelAt(QPointF(0, 0)) * -1;
    QTest::mouseMove(&window_->Picture(), corner + QPoint(7, 5));
    EXPECT_EQ(window_->PixelText().text().toStdString(),
              "x 7, y 5: " + std::to_string(pixel) + " (code " + std::to_string(pixel >> 4) + ")");

    QTest::mouseClick(&window_->SnapshotButton(), Qt::LeftButton);
    const auto png = folder_.path() / "snapshots" / "tz3-1234567-1.png";
    ASSERT_TRUE(std::filesystem::exists(png));
    ASSERT_TRUE(std::filesystem::exists(folder_.path() / "snapshots" / "tz3-1234567-1.pgm"));
    const QImage saved(QString::fromStdString(png.string()));
    ASSERT_EQ(saved.format(), QImage::Format_Grayscale16);
    ASSERT_EQ(saved.size(), QSize(64, 48));
    for (int y = 0; y < 48; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(saved.constScanLine(y));
        for (int x = 0; x < 64; ++x) {
            const std::size_t at = 2 * (static_cast<std::size_t>(y) * 64 + x);
            ASSERT_EQ(row[x], raw[at] | (raw[at + 1] << 8)) << x << "," << y;
        }
    }
}

TEST_F(ViewerWindowTest, ARefusedImageCommandShowsInTheFailedCountWithItsText) {
    Open("timing=fast,image=64x48,fault=0615@*:error=0x8000101F");
    ASSERT_TRUE(WaitFor([&] { return session_.Stream()->Counts().failed >= 3; }));
    const std::string status = Status();
    EXPECT_NE(status.find("(last: " + tz3view::ErrorText(0x8000101Fu) + ")"), std::string::npos) << status;
    EXPECT_NE(status.find("Image read not possible."), std::string::npos) << status;
    EXPECT_EQ(status.find("failed 0,"), std::string::npos) << status;
    EXPECT_EQ(status.find("camera gone"), std::string::npos) << status;
}

TEST_F(ViewerWindowTest, AnUnpluggedCameraShowsCameraGoneNotAFrozenPicture) {
    Open("timing=fast,image=64x48,reboot_ms=60000,fault=0615@20:unplug");
    ASSERT_TRUE(WaitFor([&] { return session_.CameraGone(); }));
    window_->ShowNewest();
    EXPECT_EQ(Status().rfind("camera gone; ", 0), 0u) << Status();
    // The picture itself says it: the words over a dimmed last image.
    const QImage screen = window_->Picture().grab().toImage();
    const QRgb centre = screen.pixel(screen.width() / 2, screen.height() / 2);
    bool red = false;
    for (int x = 0; x < screen.width() && !red; ++x) {
        const QRgb p = screen.pixel(x, screen.height() / 2);
        red = qRed(p) > 200 && qGreen(p) < 150;
    }
    EXPECT_TRUE(red) << "no \"camera gone\" text over the picture (centre " << std::hex << centre << ")";
}

TEST_F(ViewerWindowTest, ClosingTheWindowWithTheQueueFullEndsTheStreamAtOnce) {
    Open("timing=fast,image=640x480", 640, 480);
    ASSERT_TRUE(WaitFor([&] { return session_.Shown().number >= 1; }));
    const auto before = std::chrono::steady_clock::now();
    window_->close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // The user's limit is a second; this bound only catches a hang on a loaded machine.
    EXPECT_LT(seconds, 5.0);
    std::printf("closing took %.3f s\n", seconds);
    EXPECT_FALSE(session_.IsOpen());
    EXPECT_EQ(session_.Stream(), nullptr) << "the stream and its thread are gone";
}

TEST_F(ViewerWindowTest, TheChooserListsTheCamerasWithTheirSerialsAndOpensTheOneChosen) {
    Open("timing=fast,image=64x48,cameras=2");
    QComboBox& chooser = window_->CameraChooser();
    ASSERT_EQ(chooser.count(), 2);
    EXPECT_EQ(chooser.itemText(0).toStdString(), "0: serial 1234567");
    EXPECT_EQ(chooser.itemText(1).toStdString(), "1: serial 1234568");
    EXPECT_EQ(chooser.currentIndex(), 0);
    chooser.setCurrentIndex(1);
    emit chooser.activated(1);
    EXPECT_EQ(session_.Settings().camera, 1u);
    EXPECT_EQ(window_->windowTitle().toStdString(), "tz3-view - camera 1, serial 1234568 (emulated camera)");
    EXPECT_TRUE(WaitFor([&] { return session_.Shown().number >= 1; })) << "camera 1 streams";
}

TEST(Tz3ViewProgram, HelpAndVersionAnswerWithoutAWindow) {
    unsetenv("DISPLAY");
    unsetenv("QT_QPA_PLATFORM");  // a window could not open: only the terminal answers
    const tz3test::ProcessRun version = tz3test::RunProcess(TZ3_VIEW, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("tz3-view ", 0), 0u) << version.out;
    const tz3test::ProcessRun help = tz3test::RunProcess(TZ3_VIEW, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--queued"), std::string::npos) << help.out;
    const tz3test::ProcessRun wrong = tz3test::RunProcess(TZ3_VIEW, {"--mode", "iso", "--packed"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("carries no packed images"), std::string::npos) << wrong.err;
}

}  // namespace
