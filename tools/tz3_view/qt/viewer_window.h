#pragma once
// tz3-view's main window: the live picture, the histogram, the display controls
// (automatic contrast or a window and level; fit or zoom), pause, snapshot, a camera
// chooser, and a status line that is renewed once a second.
#include <QMainWindow>
#include <QTimer>

#include "tools/tz3_view/core/view_session.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace tz3view {

class HistogramView;
class ImageView;

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    // The session is loaded (and maybe open); the window drives it from here on.
    explicit ViewerWindow(ViewSession& session, QWidget* parent = nullptr);

    // For the tests: the parts a user looks at.
    ImageView& Picture() { return *picture_; }
    QLabel& StatusText() { return *status_; }
    QLabel& PixelText() { return *pixel_; }
    QPushButton& PauseButton() { return *pause_; }
    QPushButton& SnapshotButton() { return *snapshot_; }
    QComboBox& CameraChooser() { return *cameras_; }
    // Renews the picture from the newest image (the frame timer calls it).
    void ShowNewest();
    // Renews the status line (the once-a-second timer calls it).
    void ShowFigures();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FillCameraChooser();
    void ChooseCamera(int index);
    void TogglePause();
    void TakeSnapshot();
    void ContrastChanged();
    void ShowPicture();
    void ShowPixel(int x, int y);
    void ShowMessage(const QString& text);

    ViewSession& session_;
    ImageView* picture_;
    HistogramView* histogram_;
    QComboBox* cameras_;
    QPushButton* pause_;
    QPushButton* snapshot_;
    QCheckBox* fit_;
    QComboBox* zoom_;
    QCheckBox* automatic_;
    QSpinBox* level_;
    QSpinBox* width_;
    QLabel* status_;
    QLabel* pixel_;
    QLabel* message_;
    QTimer frameTimer_;
    QTimer figureTimer_;
    int hoverX_ = -1;
    int hoverY_ = -1;
};

}  // namespace tz3view
