#pragma once
// The application: runs the connection window as a modal dialog and ends the program
// when it closes.
namespace vrdmon::win32 {

class CVRDMONApp {
public:
    // Always false: the program ends when the connection window has ended, without a
    // message loop of its own.
    bool InitInstance();
};

}  // namespace vrdmon::win32
