#pragma once
// The histogram of the shown image over the 12-bit codes (16 codes a bar, heights on a
// logarithmic scale so that a few bright pixels do not flatten the rest), with the
// display window marked.
#include <QWidget>

#include "tools/tz3_view/core/display_mapping.h"

namespace tz3view {

class HistogramView : public QWidget {
    Q_OBJECT
public:
    explicit HistogramView(QWidget* parent = nullptr);
    void SetHistogram(const Histogram& histogram, const DisplayWindow& window);
    QSize sizeHint() const override { return {256, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<uint32_t, 256> bars_{};
    DisplayWindow window_;
};

}  // namespace tz3view
