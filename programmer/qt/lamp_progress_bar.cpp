#include "programmer/qt/lamp_progress_bar.h"

#include <QPainter>

namespace vrdmon::qt {

LampProgressBar::LampProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void LampProgressBar::SetLamp(std::optional<QColor> colour) {
    if (lamp_ == colour) return;
    lamp_ = colour;
    update();
}

void LampProgressBar::paintEvent(QPaintEvent* event) {
    if (!lamp_) {
        QProgressBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect frame = rect().adjusted(0, 0, -1, -1);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(frame);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), *lamp_);
}

}  // namespace vrdmon::qt
