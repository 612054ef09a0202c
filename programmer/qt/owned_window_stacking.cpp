#include "programmer/qt/owned_window_stacking.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vrdmon::qt {

OwnedWindowStacking::OwnedWindowStacking(QWidget& owned) : QObject(&owned), owned_(owned), owner_(owned.parentWidget()) {
    if (owner_ != nullptr) owner_->installEventFilter(this);
}

bool OwnedWindowStacking::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::ZOrderChange:
            case QEvent::WindowActivate:
                // The owner's window is mapped only after its show event has been
                // delivered: the owned window is raised once that is done.
                if (!raisePending_) {
                    raisePending_ = true;
                    QTimer::singleShot(0, this, &OwnedWindowStacking::RaiseOwned);
                }
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void OwnedWindowStacking::RaiseOwned() {
    raisePending_ = false;
    if (owner_ == nullptr || !owned_.isVisible()) return;
    QWindow* ownedWindow = owned_.windowHandle();
    QWindow* ownerWindow = owner_->windowHandle();
    if (ownedWindow != nullptr && ownerWindow != nullptr && ownedWindow->transientParent() != ownerWindow) {
        ownedWindow->setTransientParent(ownerWindow);
    }
    owned_.raise();
}

}  // namespace vrdmon::qt
