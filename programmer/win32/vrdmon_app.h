#pragma once
// The application: runs the connection window as a modal dialog and ends the program
// when it closes.
#include <functional>
#include <memory>

namespace vrdmon::win32 {

class CNavigatorDlg;

class CVRDMONApp {
public:
    // Something that lives beside the connection window for as long as it runs: the
    // screenshot driver's automation. vrdmon.exe itself has none, so nothing but the
    // operator ever presses its buttons.
    using Companion = std::function<std::shared_ptr<void>(CNavigatorDlg&)>;

    // Always false: the program ends when the connection window has ended, without a
    // message loop of its own.
    bool InitInstance(const Companion& companion = {});
};

}  // namespace vrdmon::win32
