#include "programmer/cli/user_stop.h"

#include "platform/terminal.h"

namespace vrdmon::cli {

bool OnTerminal() { return platform::IsTerminal(stderr); }

UserStop::UserStop(TerminalView& view, bool onTerminal) : view_(view), onTerminal_(onTerminal) {}

void UserStop::Watch(ProgrammerLogic& logic) {
    logic.SetStopRequest([this](bool writing) { return Requested(writing); });
}

bool UserStop::Requested(bool writing) {
    const int count = platform::InterruptRequestCount();
    if (count == 0) return false;
    const bool onlyOneCtrlC = count == 1 && platform::LatestInterruptKind() == platform::InterruptKind::kInterrupt;
    if (onlyOneCtrlC && writing && onTerminal_) {
        if (!warned_) {
            view_.Note(
                "stopping now leaves the camera without working firmware until an update succeeds; press "
                "Ctrl-C again to stop anyway");
            warned_ = true;
        }
        return false;
    }
    return true;
}

int UserStop::ExitStatus() const { return platform::ExitStatusFor(platform::LatestInterruptKind()); }

}  // namespace vrdmon::cli
