#pragma once
// A progress bar that doubles as a status lamp: while a lamp colour is set, the bar's
// area inside its border is one solid colour; without one it shows its position.
#include <QColor>
#include <QProgressBar>
#include <optional>

namespace vrdmon::qt {

class LampProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit LampProgressBar(QWidget* parent = nullptr);

    void SetLamp(std::optional<QColor> colour);
    std::optional<QColor> Lamp() const { return lamp_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> lamp_;
};

}  // namespace vrdmon::qt
