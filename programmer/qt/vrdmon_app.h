#pragma once
// The application: runs the connection window as a modal dialog and ends the program
// when it closes.
#include <functional>
#include <memory>

namespace vrdmon::qt {

class CNavigatorDlg;

class CVRDMONApp {
public:
    // Something that lives beside the connection window for as long as it runs: the
    // screenshot driver's automation. vrdmon itself has none, so nothing but the
    // operator ever presses its buttons.
    using Companion = std::function<std::shared_ptr<void>(CNavigatorDlg&)>;

    // Always false: the program ends when the connection window has ended, without an
    // event loop of its own.
    bool InitInstance(const Companion& companion = {});
    // The program's exit status once InitInstance has returned: 0, or 130, 143 or 129
    // when the user's request to stop ended it (see UserStopWatch).
    int ExitStatus() const { return exitStatus_; }

private:
    int exitStatus_ = 0;
};

}  // namespace vrdmon::qt
