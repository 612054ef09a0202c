#pragma once
// The live picture: scaled to fit the widget, or at a zoom (1:1 and up or down) that the
// user pans by dragging. Reports the image pixel under the cursor. Once the camera is
// gone the last picture is dimmed under the words "camera gone", so that it is never
// taken for a live one.
#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tz3view {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void SetImage(const QImage& image);
    const QImage& Image() const { return image_; }
    void SetFit(bool fit);
    bool Fit() const { return fit_; }
    // Zoom 1 shows one image pixel per screen pixel; leaves fit mode.
    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }
    void SetGone(bool gone);

    // The image pixel shown at a point of the widget (may lie outside the image).
    QPoint ImagePixelAt(QPointF widgetPoint) const;

signals:
    void PixelHovered(int x, int y);
    void LeftImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double Scale() const;
    QPointF Origin() const;  // widget position of the image's top left corner

    QImage image_;
    bool fit_ = true;
    double zoom_ = 1.0;
    QPointF pan_;
    bool dragging_ = false;
    QPointF dragFrom_;
    bool gone_ = false;
};

}  // namespace tz3view
