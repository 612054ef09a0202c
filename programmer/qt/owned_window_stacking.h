#pragma once
// Keeps an owned window above its owner. A window manager keeps a transient window
// above the window it belongs to; an X server without one stacks whatever was mapped
// or raised last on top, so showing or raising the owner (or re-creating its native
// window, as turning it into a tool window does) would cover the owned window. Each
// time the owner is shown, raised or activated, the owned window, if visible, is made
// transient for the owner's current native window and raised again.
#include <QObject>
#include <QPointer>

class QWidget;

namespace vrdmon::qt {

class OwnedWindowStacking : public QObject {
    Q_OBJECT
public:
    // Watches `owned`'s parent widget, its owner; lives as a child of `owned`.
    explicit OwnedWindowStacking(QWidget& owned);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RaiseOwned();

    QWidget& owned_;
    QPointer<QWidget> owner_;
    bool raisePending_ = false;
};

}  // namespace vrdmon::qt
