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
    connect(&timer_, &QTimer::timeout, this, [this] {
        sequence_.Tick();
        if (sequence_.Done()) timer_.stop();
    });
    timer_.start(kTickMs);
}

bool ScreenshotMode::ConnectionWindowShown() { return navigator_.isVisible(); }

bool ScreenshotMode::ProgrammerCreated() { return navigator_.ProgrammerCreated(); }

const ProgrammerLogic& ScreenshotMode::Programmer() { return navigator_.Programmer().Logic(); }

bool ScreenshotMode::ProgrammerWindowShown() { return navigator_.Programmer().isVisible(); }

bool ScreenshotMode::UpdateSucceededTextShown() {
    return navigator_.Control(navigator_id::kUpdateSucceeded)->isVisible();
}

void ScreenshotMode::Save(ScreenshotPicture picture) {
    QWidget* window = picture == ScreenshotPicture::kConnection || picture == ScreenshotPicture::kConnectionUpdateSucceeded
                          ? static_cast<QWidget*>(&navigator_)
                          : &navigator_.Programmer();
    const QString path =
        QDir(directory_).filePath(QString::fromLatin1(ScreenshotFileStem(picture)) + QStringLiteral(".png"));
    const bool saved = GrabFramedWindow(window).save(path);
    std::fprintf(stderr, "vrdmon: %s %s\n", saved ? "saved" : "could not save", qPrintable(path));
}

void ScreenshotMode::PressProgram() {
    // The bar's own signal comes synchronously with each block's progress.
    CProgrammerDlg& programmer = navigator_.Programmer();
    for (int slot = 0; slot < static_cast<int>(kSlotCount); ++slot) {
        connect(programmer.SlotBar(slot), &QProgressBar::valueChanged, this,
                [this, slot](int position) { sequence_.OnProgress(slot, position); });
    }
    QMetaObject::invokeMethod(&programmer, "OnCommand", Qt::QueuedConnection, Q_ARG(int, control_id::kProgram));
}

void ScreenshotMode::Quit() { navigator_.OnQuit(); }

}  // namespace vrdmon::qt
