// vrdmon: the operator's firmware programmer for the camera.
#include <QApplication>

#include "programmer/ui/command_line.h"
#include "programmer/ui/vrdmon_app.h"

int main(int argc, char* argv[]) {
    // --help and --version answer on the terminal, before any window system is touched.
    if (const auto answered = vrdmon::ui::AnswerCommandLine(argc, argv)) return *answered;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vrdmon"));
    // The connection window alone decides when the program ends; it turns into a tool
    // window, which Qt would not count as a window keeping the program alive.
    QApplication::setQuitOnLastWindowClosed(false);
    vrdmon::ui::CVRDMONApp app;
    return app.InitInstance() ? QApplication::exec() : app.ExitStatus();
}
