#include "tools/tz3_view/qt/histogram_view.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace tz3view {

HistogramView::HistogramView(QWidget* parent) : QWidget(parent) { setMinimumSize(128, 60); }

void HistogramView::SetHistogram(const Histogram& histogram, const DisplayWindow& window) {
    bars_.fill(0);
    for (uint32_t code = 0; code < kCodes; ++code) bars_[code / 16] += histogram[code];
    window_ = window;
    update();
}

void HistogramView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(32, 32, 32));
    const double codeWidth = static_cast<double>(width()) / kCodes;
    const double low = window_.Low() * codeWidth;
    painter.fillRect(QRectF(low, 0, window_.width * codeWidth, height()), QColor(48, 64, 96));
    const uint32_t highest = *std::max_element(bars_.begin(), bars_.end());
    if (highest == 0) return;
    const double barWidth = static_cast<double>(width()) / bars_.size();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 220, 220));
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const double h = std::log1p(bars_[i]) / std::log1p(highest) * (height() - 2);
        painter.drawRect(QRectF(i * barWidth, height() - h, std::max(barWidth, 1.0), h));
    }
}

}  // namespace tz3view
