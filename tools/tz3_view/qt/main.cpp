// tz3-view: a live viewer of a camera through the TZ3 USB interface library (loaded by
// name, as every host program does), for the people who write host programs.
#include <QApplication>
#include <cstdio>

#include "tools/tz3_view/core/view_session.h"
#include "tools/tz3_view/core/view_settings.h"
#include "tools/tz3_view/qt/viewer_window.h"

int main(int argc, char** argv) {
    tz3view::ViewSettings settings;
    std::string message;
    // --help and --version answer on the terminal without opening a window.
    if (const auto done = tz3view::ParseViewCommandLine(argc, argv, settings, message)) {
        std::fputs(message.c_str(), *done == 0 ? stdout : stderr);
        return *done;
    }
    QApplication app(argc, argv);
    tz3view::ViewSession session;
    if (session.LoadLibrary()) session.Open(settings);
    tz3view::ViewerWindow window(session);
    window.show();
    return app.exec();
}
