#pragma once
// Centring a window the way dialogs are centred: over its owner when the owner is
// visible and not minimised, otherwise on the work area of the screen that holds the
// program's main window; either way it is kept inside that work area.
class QWidget;
class QPoint;
class QRect;

namespace vrdmon::qt {

// `owner` may be nullptr; `mainWindow` picks the screen (the window's own when nullptr).
void CentreWindow(QWidget* window, QWidget* owner, QWidget* mainWindow);

// The top-left corner that centres `frame` over `over` and keeps it inside `workArea`.
QPoint CentredTopLeft(const QRect& frame, const QRect& over, const QRect& workArea);

}  // namespace vrdmon::qt
