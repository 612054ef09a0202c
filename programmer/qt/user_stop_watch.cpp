#include "programmer/qt/user_stop_watch.h"

#include <QApplication>

namespace vrdmon::qt {

UserStopWatch::UserStopWatch(QWidget& mainWindow, ProgrammerLogic& logic, std::function<bool()> busy,
                             std::function<void()> end)
    : mainWindow_(mainWindow), busy_(std::move(busy)), end_(std::move(end)) {
    // The operator has no second Ctrl-C to confirm with: every request stops at the next telegram.
    logic.SetStopRequest([](bool /*writing*/) { return platform::InterruptRequestCount() > 0; });
    connect(&timer_, &QTimer::timeout, this, &UserStopWatch::Look);
    timer_.start(kPeriodMs);
}

int UserStopWatch::ExitStatus() const {
    return platform::InterruptRequestCount() == 0 ? 0 : platform::ExitStatusFor(platform::LatestInterruptKind());
}

void UserStopWatch::Look() {
    if (platform::InterruptRequestCount() == 0) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &mainWindow_) {
        modal->close();
        return;
    }
    if (busy_()) return;
    timer_.stop();
    end_();
}

}  // namespace vrdmon::qt
