#pragma once
// vrdmon's answer to the user's requests to stop it (Ctrl-C in the terminal it was
// started from, SIGTERM, SIGHUP from a session that ends): an update or a verification
// under way stops between two telegrams and records that it was interrupted, as
// vrdmon-cli's do; then, and at once when nothing runs, the program ends as "Quit" ends
// it, with the exit status a shell gives such a request. No request ends it inside a
// telegram. A box or a file dialog that waits for the operator is closed, so that what
// runs behind it can reach its next telegram.
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/interrupt_request.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::qt {

class UserStopWatch : public QObject {
    Q_OBJECT
public:
    // How often the watch looks for a request while the event loop runs (also during an
    // update, whose waits let timers through).
    static constexpr int kPeriodMs = 100;

    // `mainWindow`: the modal window the program runs; other modal windows are closed on
    // a request. `busy`: a command runs (the program ends only after it has returned).
    // `end`: ends the program, on the GUI thread.
    UserStopWatch(QWidget& mainWindow, ProgrammerLogic& logic, std::function<bool()> busy, std::function<void()> end);

    // 0 while the user has asked nothing, else 130, 143 or 129.
    int ExitStatus() const;

private:
    void Look();

    platform::ScopedInterruptCatching catching_;
    QWidget& mainWindow_;
    std::function<bool()> busy_;
    std::function<void()> end_;
    QTimer timer_;
};

}  // namespace vrdmon::qt
