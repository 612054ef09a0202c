#include "programmer/qt/screenshot_mode.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <cstdio>

#include "programmer/engine/connection_logic.h"
#include "programmer/engine/device_slots.h"
#include "programmer/qt/lamp_progress_bar.h"
#include "programmer/qt/navigator_dlg.h"

namespace vrdmon::qt {
namespace {

constexpr int kTickMs = 50;
constexpr int kFrameWidth = 1;
// How far the FPGA bar gets before the picture of the running update is taken.
constexpr int kUpdatingPictureAt = 40;
constexpr int kFpgaSlot = 1;

bool AnySlotFailed(const CProgrammerDlg& programmer) {
    for (uint32_t state : programmer.Logic().slotState) {
        if (state == slot_state::kFailed) return true;
    }
    return false;
}

}  // namespace

QImage GrabFramedWindow(QWidget* window) {
    const QPixmap client = window->grab();
    QStyle* style = window->style();
    QStyleOptionTitleBar titleBar;
    titleBar.initFrom(window);
    titleBar.text = window->windowTitle();
    titleBar.icon = window->windowIcon();
    titleBar.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    titleBar.titleBarState = Qt::WindowActive;
    titleBar.state |= QStyle::State_Active;
    titleBar.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarCloseButton | QStyle::SC_TitleBarSysMenu;
    const int titleHeight = style->pixelMetric(QStyle::PM_TitleBarHeight, &titleBar, window);

    QImage framed(client.width() + 2 * kFrameWidth, client.height() + titleHeight + kFrameWidth,
                  QImage::Format_RGB32);
    framed.fill(window->palette().color(QPalette::Dark));
    QPainter painter(&framed);
    titleBar.rect = QRect(0, 0, framed.width(), titleHeight);
    style->drawComplexControl(QStyle::CC_TitleBar, &titleBar, &painter, window);
    painter.drawPixmap(kFrameWidth, titleHeight, client);
    return framed;
}

std::unique_ptr<ScreenshotMode> ScreenshotMode::FromEnvironment(CNavigatorDlg& navigator) {
    const QString directory = qEnvironmentVariable(kScreenshotDirVariable);
    if (directory.isEmpty()) return nullptr;
    return std::make_unique<ScreenshotMode>(navigator, directory);
}

ScreenshotMode::ScreenshotMode(CNavigatorDlg& navigator, QString directory)
    : navigator_(navigator), directory_(std::move(directory)) {
    QDir().mkpath(directory_);
    // The timer also fires inside the update, whose waits and log writes let
    // non-input events through.
    connect(&timer_, &QTimer::timeout, this, &ScreenshotMode::Tick);
    timer_.start(kTickMs);
}

void ScreenshotMode::OnFpgaProgress(int value) {
    CProgrammerDlg& programmer = navigator_.Programmer();
    if (stage_ != Stage::kUpdating || value < kUpdatingPictureAt ||
        programmer.Logic().slotState[kFpgaSlot] != slot_state::kBusy) {
        return;
    }
    Save(&programmer, "programmer-updating.png");
    stage_ = Stage::kUpdateEnding;
}

void ScreenshotMode::Tick() {
    CProgrammerDlg& programmer = navigator_.Programmer();
    switch (stage_) {
        case Stage::kConnected:
            if (!navigator_.isVisible()) return;
            if (!navigator_.ProgrammerCreated()) return Finish("no camera connected");
            Save(&navigator_, "connection.png");
            Save(&programmer, "programmer-ready.png");
            stage_ = Stage::kUpdating;
            // Blocks are programmed without a pause in which a timer could fire; the
            // bar's own signal comes synchronously with each block's progress.
            connect(programmer.SlotBar(kFpgaSlot), &QProgressBar::valueChanged, this,
                    &ScreenshotMode::OnFpgaProgress);
            QMetaObject::invokeMethod(&programmer, "OnCommand", Qt::QueuedConnection,
                                      Q_ARG(int, control_id::kProgram));
            return;
        case Stage::kUpdating:
            // The picture itself is taken when the FPGA bar moves (OnFpgaProgress).
            if (AnySlotFailed(programmer)) return Finish("the update failed");
            return;
        case Stage::kUpdateEnding: {
            if (AnySlotFailed(programmer)) return Finish("the update failed");
            const CTextBox& log = programmer.Logic().messageLog;
            const bool successLineShown =
                log.Count() > 0 && log.Items().back() == "Programming Firmware successful.";
            if (successLineShown && programmer.isVisible()) {
                Save(&programmer, "update-succeeded.png");
                stage_ = Stage::kSucceeded;
            }
            return;
        }
        case Stage::kSucceeded:
            if (!navigator_.Control(navigator_id::kUpdateSucceeded)->isVisible()) return;
            Save(&navigator_, "connection-update-succeeded.png");
            stage_ = Stage::kDone;
            timer_.stop();
            navigator_.OnQuit();
            return;
        case Stage::kDone:
            return;
    }
}

void ScreenshotMode::Save(QWidget* window, const char* fileName) {
    const QString path = QDir(directory_).filePath(QString::fromLatin1(fileName));
    const bool saved = GrabFramedWindow(window).save(path);
    std::fprintf(stderr, "vrdmon: %s %s\n", saved ? "saved" : "could not save", qPrintable(path));
}

void ScreenshotMode::Finish(const char* why) {
    std::fprintf(stderr, "vrdmon: no further pictures: %s\n", why);
    stage_ = Stage::kDone;
    timer_.stop();
    navigator_.OnQuit();
}

}  // namespace vrdmon::qt
