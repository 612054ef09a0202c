#pragma once
// The user's requests to stop a command that talks to the camera (Ctrl-C, SIGTERM,
// SIGHUP): caught while the command runs, and answered between two telegrams. The
// first Ctrl-C on a terminal while the update writes only warns, since stopping then
// leaves the camera without working firmware; a second one stops. Any other request
// stops at the next telegram.
#include "platform/interrupt_request.h"
#include "programmer/cli/terminal_view.h"
#include "programmer/engine/programmer_logic.h"

namespace vrdmon::cli {

class UserStop {
public:
    // `onTerminal`: the user sees the warning and can press Ctrl-C again.
    UserStop(TerminalView& view, bool onTerminal);
    // Makes `logic` ask here between its telegrams.
    void Watch(ProgrammerLogic& logic);
    // The exit status of a run that stopped at the user's request (130, 143, 129).
    int ExitStatus() const;

private:
    bool Requested(bool writing);

    platform::ScopedInterruptCatching catching_;
    TerminalView& view_;
    bool onTerminal_;
    bool warned_ = false;
};

// Whether the user at standard error can answer a warning with a second Ctrl-C.
bool OnTerminal();

}  // namespace vrdmon::cli
