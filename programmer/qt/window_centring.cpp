#include "programmer/qt/window_centring.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vrdmon::qt {

QPoint CentredTopLeft(const QRect& frame, const QRect& over, const QRect& workArea) {
    int left = over.x() + (over.width() - frame.width()) / 2;
    int top = over.y() + (over.height() - frame.height()) / 2;
    // The right and bottom edges first, so that a window larger than the work area
    // keeps its top-left corner (and its caption) on the screen.
    left = std::max(std::min(left, workArea.x() + workArea.width() - frame.width()), workArea.x());
    top = std::max(std::min(top, workArea.y() + workArea.height() - frame.height()), workArea.y());
    return {left, top};
}

void CentreWindow(QWidget* window, QWidget* owner, QWidget* mainWindow) {
    QWidget* screenHolder = mainWindow != nullptr ? mainWindow : window;
    QScreen* screen = screenHolder->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect workArea = screen->availableGeometry();
    const bool overOwner = owner != nullptr && owner->isVisible() && !owner->isMinimized();
    const QRect over = overOwner ? owner->frameGeometry() : workArea;
    window->move(CentredTopLeft(window->frameGeometry(), over, workArea));
}

}  // namespace vrdmon::qt
