// vrdmon: the operator's firmware programmer for the camera.
#include <QApplication>

#include "programmer/qt/command_line.h"
#include "programmer/qt/vrdmon_app.h"

int main(int argc, char* argv[]) {
    // --help and --version answer on the terminal, before any window system is touched.
    if (const auto answered = vrdmon::qt::AnswerCommandLine(argc, argv)) return *answered;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vrdmon"));
    // The connection window alone decides when the program ends; it turns into a tool
    // window, which Qt would not count as a window keeping the program alive.
    QApplication::setQuitOnLastWindowClosed(false);
    vrdmon::qt::CVRDMONApp app;
    return app.InitInstance() ? QApplication::exec() : app.ExitStatus();
}
