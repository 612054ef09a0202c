/*
 * Builds the Qt main window over a ViewSession and keeps it in step with the stream. A 16 ms timer
 * calls ShowNewest, which asks the session to Refresh; when a new image came, ShowPicture copies
 * the session's 8-bit grey image, histogram and contrast window into the view widgets. A
 * one-second timer renews the status line from the session's figures. User controls go straight to
 * the session (Open, Pause or Resume, Snapshot, SetWindow or SetAutomaticContrast), and the
 * remembered hover position lets each new picture refresh the pixel readout under a still pointer.
 */
#include "tools/tz3_view/qt/viewer_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "tools/tz3_view/qt/histogram_view.h"
#include "tools/tz3_view/qt/image_view.h"

namespace tz3view {
namespace {

// The picture is renewed at about a screen's refresh rate; the stream does not wait for it.
constexpr int kFrameMs = 16;
// The status line's figures are renewed once a second, by the second timer.
constexpr int kFiguresMs = 1000;

// One entry of the zoom chooser: the text shown, and the factor stored as the item's data that
// SetZoom later receives.
struct ZoomStep {
    const char* label;
    double zoom;
};
constexpr ZoomStep kZooms[] = {{"1:4", 0.25}, {"1:2", 0.5}, {"1:1", 1}, {"2:1", 2}, {"4:1", 4}, {"8:1", 8}};
// Index of the "1:1" entry in kZooms, the chooser's starting choice.
constexpr int kOneToOne = 2;

}  // namespace

// Each widget gets this window or the toolbar as parent, so Qt deletes them with the window; the
// session is only referenced and must outlive the window.
ViewerWindow::ViewerWindow(ViewSession& session, QWidget* parent) : QMainWindow(parent), session_(session) {
    picture_ = new ImageView(this);
    setCentralWidget(picture_);

    QToolBar* tools = addToolBar("View");
    tools->setMovable(false);
    tools->addWidget(new QLabel("Camera ", tools));
    cameras_ = new QComboBox(tools);
    tools->addWidget(cameras_);
    pause_ = new QPushButton("Pause", tools);
    tools->addWidget(pause_);
    snapshot_ = new QPushButton("Snapshot", tools);
    tools->addWidget(snapshot_);
    tools->addSeparator();
    fit_ = new QCheckBox("Fit", tools);
    fit_->setChecked(true);
    tools->addWidget(fit_);
    zoom_ = new QComboBox(tools);
    for (const ZoomStep& step : kZooms) zoom_->addItem(step.label, step.zoom);
    zoom_->setCurrentIndex(kOneToOne);
    // Fit starts checked, so the zoom chooser stays disabled until Fit is cleared.
    zoom_->setEnabled(false);
    tools->addWidget(zoom_);
    tools->addSeparator();
    automatic_ = new QCheckBox("Auto contrast", tools);
    automatic_->setChecked(session_.AutomaticContrast());
    tools->addWidget(automatic_);
    tools->addWidget(new QLabel(" Level ", tools));
    level_ = new QSpinBox(tools);
    level_->setRange(0, kCodes - 1);
    level_->setValue(2048);
    tools->addWidget(level_);
    tools->addWidget(new QLabel(" Width ", tools));
    width_ = new QSpinBox(tools);
    width_->setRange(1, kCodes);
    width_->setValue(kCodes);
    tools->addWidget(width_);
    // The level and width boxes are editable only while automatic contrast is off; ContrastChanged
    // keeps them in step after this.
    level_->setEnabled(!automatic_->isChecked());
    width_->setEnabled(!automatic_->isChecked());

    auto* dock = new QDockWidget("Histogram", this);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    histogram_ = new HistogramView(dock);
    dock->setWidget(histogram_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);

    status_ = new QLabel(this);
    pixel_ = new QLabel(this);
    message_ = new QLabel(this);
    // The status text takes the stretching space on the left; the message and the pixel readout
    // stay at the right.
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(message_);
    statusBar()->addPermanentWidget(pixel_);

    connect(cameras_, &QComboBox::activated, this, &ViewerWindow::ChooseCamera);
    connect(pause_, &QPushButton::clicked, this, &ViewerWindow::TogglePause);
    connect(snapshot_, &QPushButton::clicked, this, &ViewerWindow::TakeSnapshot);
    // Clearing Fit applies the chooser's current factor at once, so the picture jumps to that zoom
    // instead of keeping the fitted scale.
    connect(fit_, &QCheckBox::toggled, this, [this](bool fit) {
        zoom_->setEnabled(!fit);
        if (fit) {
            picture_->SetFit(true);
        } else {
            picture_->SetZoom(zoom_->currentData().toDouble());
        }
    });
    connect(zoom_, &QComboBox::activated, this, [this] { picture_->SetZoom(zoom_->currentData().toDouble()); });
    connect(automatic_, &QCheckBox::toggled, this, &ViewerWindow::ContrastChanged);
    connect(level_, &QSpinBox::valueChanged, this, &ViewerWindow::ContrastChanged);
    connect(width_, &QSpinBox::valueChanged, this, &ViewerWindow::ContrastChanged);
    connect(picture_, &ImageView::PixelHovered, this, &ViewerWindow::ShowPixel);
    // Forgetting the hover position stops ShowPicture from rewriting the readout after the pointer
    // has left the image.
    connect(picture_, &ImageView::LeftImage, this, [this] {
        hoverX_ = hoverY_ = -1;
        pixel_->clear();
    });

    connect(&frameTimer_, &QTimer::timeout, this, &ViewerWindow::ShowNewest);
    connect(&figureTimer_, &QTimer::timeout, this, &ViewerWindow::ShowFigures);
    frameTimer_.start(kFrameMs);
    figureTimer_.start(kFiguresMs);

    FillCameraChooser();
    setWindowTitle(QString::fromStdString(session_.Title()));
    // An error from loading or opening the session before the window existed is shown in the
    // message label.
    if (!session_.Error().empty()) ShowMessage(QString::fromStdString(session_.Error()));
    ShowFigures();
    resize(900, 700);
}

void ViewerWindow::FillCameraChooser() {
    cameras_->clear();
    for (const CameraChoice& camera : session_.ListCameras()) {
        // A camera whose serial is empty is still listed, marked "no answer"; the item's data is
        // the camera number that ChooseCamera reads back.
        const QString serial = camera.serial ? QString::number(*camera.serial) : QString("no answer");
        cameras_->addItem(QString("%1: serial %2").arg(camera.number).arg(serial), camera.number);
        if (session_.IsOpen() && camera.number == session_.Settings().camera) {
            cameras_->setCurrentIndex(cameras_->count() - 1);
        }
    }
    // This placeholder carries no item data, so choosing it makes ChooseCamera return without
    // opening anything.
    if (cameras_->count() == 0) cameras_->addItem("no camera");
}

void ViewerWindow::ChooseCamera(int index) {
    const QVariant number = cameras_->itemData(index);
    if (!number.isValid()) return;
    ViewSettings settings = session_.Settings();
    settings.camera = number.toUInt();
    // Only the camera number changes; the other settings are reused. The pause label and the gone
    // overlay are reset whether or not Open succeeds, and the next ShowNewest sets the overlay
    // from the session again.
    if (!session_.Open(settings)) ShowMessage(QString::fromStdString(session_.Error()));
    pause_->setText("Pause");
    picture_->SetGone(false);
    setWindowTitle(QString::fromStdString(session_.Title()));
    FillCameraChooser();
}

void ViewerWindow::TogglePause() {
    if (session_.Paused()) {
        session_.Resume();
        pause_->setText("Pause");
    } else {
        session_.Pause();
        pause_->setText("Resume");
    }
    ShowFigures();
}

void ViewerWindow::TakeSnapshot() {
    const auto saved = session_.Snapshot();
    // Snapshot gives the saved path on success; the message names it and the .pgm beside it, or
    // shows the session's error.
    ShowMessage(saved ? "saved " + QString::fromStdString(saved->string()) + " and .pgm"
                      : QString::fromStdString(session_.Error()));
}

void ViewerWindow::ContrastChanged() {
    const bool automatic = automatic_->isChecked();
    level_->setEnabled(!automatic);
    width_->setEnabled(!automatic);
    if (automatic) {
        session_.SetAutomaticContrast();
    } else {
        // In manual mode the boxes' values form the window; their ranges already keep level in [0,
        // kCodes-1] and width in [1, kCodes].
        session_.SetWindow({level_->value(), width_->value()});
    }
    ShowPicture();
}

void ViewerWindow::ShowNewest() {
    if (session_.Refresh()) ShowPicture();
    // The overlay is set on every tick, also without a new image, so a lost camera shows although
    // the picture no longer changes.
    picture_->SetGone(session_.CameraGone());
}

void ViewerWindow::ShowPicture() {
    const ShownImage& shown = session_.Shown();
    // A zero image number leaves the previous picture and histogram in place.
    if (shown.number == 0) return;
    // The window's own copy: the session's buffers change hands with the stream.
    const QImage grey(shown.grey.data(), static_cast<int>(shown.width), static_cast<int>(shown.height),
                      static_cast<qsizetype>(GreyStride(shown.width)), QImage::Format_Grayscale8);
    picture_->SetImage(grey.copy());
    histogram_->SetHistogram(shown.histogram, shown.window);
    // In automatic mode the boxes show the window the session computed for this image; the
    // blockers keep these writes from reaching ContrastChanged.
    if (automatic_->isChecked()) {
        const QSignalBlocker holdLevel(level_);
        const QSignalBlocker holdWidth(width_);
        level_->setValue(shown.window.level);
        width_->setValue(shown.window.width);
    }
    if (hoverX_ >= 0) ShowPixel(hoverX_, hoverY_);
}

void ViewerWindow::ShowPixel(int x, int y) {
    hoverX_ = x;
    hoverY_ = y;
    const auto value = session_.PixelAt(x, y);
    // Shows the raw value and its histogram code, the value shifted right by four: 40000 reads as
    // code 2500. An empty result clears the label.
    pixel_->setText(value ? QString("x %1, y %2: %3 (code %4)").arg(x).arg(y).arg(*value).arg(*value >> 4) : QString());
}

void ViewerWindow::ShowFigures() { status_->setText(QString::fromStdString(StatusLine(session_.Figures()))); }

void ViewerWindow::ShowMessage(const QString& text) { message_->setText(text); }

void ViewerWindow::closeEvent(QCloseEvent* event) {
    // The timers stop before the session closes, so no Refresh or Figures call reaches a closed
    // session.
    frameTimer_.stop();
    figureTimer_.stop();
    session_.Close();
    event->accept();
}

}  // namespace tz3view
