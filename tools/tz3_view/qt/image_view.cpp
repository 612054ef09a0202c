#include "tools/tz3_view/qt/image_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace tz3view {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(160, 120);
    setAutoFillBackground(false);
}

void ImageView::SetImage(const QImage& image) {
    image_ = image;
    update();
}

void ImageView::SetFit(bool fit) {
    fit_ = fit;
    pan_ = {};
    update();
}

void ImageView::SetZoom(double zoom) {
    fit_ = false;
    zoom_ = std::clamp(zoom, 1.0 / 16, 64.0);
    update();
}

void ImageView::SetGone(bool gone) {
    if (gone_ == gone) return;
    gone_ = gone;
    update();
}

double ImageView::Scale() const {
    if (!fit_ || image_.isNull()) return zoom_;
    return std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
}

QPointF ImageView::Origin() const {
    const double scale = Scale();
    const QPointF centred((width() - image_.width() * scale) / 2, (height() - image_.height() * scale) / 2);
    return fit_ ? centred : centred + pan_;
}

QPoint ImageView::ImagePixelAt(QPointF widgetPoint) const {
    const QPointF at = (widgetPoint - Origin()) / Scale();
    return {static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y()))};
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(48, 48, 48));
    if (!image_.isNull()) {
        const double scale = Scale();
        const QRectF target(Origin(), QSizeF(image_.width() * scale, image_.height() * scale));
        // Nearest pixel: a zoomed camera pixel stays one sharp square.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, image_);
    }
    if (gone_) {
        painter.fillRect(rect(), QColor(0, 0, 0, 160));
        QFont font = painter.font();
        font.setPointSize(font.pointSize() * 2);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 96, 96));
        painter.drawText(rect(), Qt::AlignCenter, "camera gone");
    }
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || fit_) return;
    dragging_ = true;
    dragFrom_ = event->position();
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        pan_ += event->position() - dragFrom_;
        dragFrom_ = event->position();
        update();
    }
    const QPoint pixel = ImagePixelAt(event->position());
    if (!image_.isNull() && image_.rect().contains(pixel)) {
        emit PixelHovered(pixel.x(), pixel.y());
    } else {
        emit LeftImage();
    }
}

void ImageView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void ImageView::leaveEvent(QEvent*) { emit LeftImage(); }

void ImageView::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() == 0) return;
    const double factor = event->angleDelta().y() > 0 ? 2.0 : 0.5;
    // The image point under the cursor stays under it.
    const QPointF cursor = event->position();
    const QPointF imagePoint = (cursor - Origin()) / Scale();
    const double from = Scale();
    SetZoom(from * factor);
    const QPointF centred((width() - image_.width() * zoom_) / 2, (height() - image_.height() * zoom_) / 2);
    pan_ = cursor - imagePoint * zoom_ - centred;
    update();
}

}  // namespace tz3view
