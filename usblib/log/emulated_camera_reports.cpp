// The emulated camera's problems with its own files go into the library log as error
// lines, so that a run against it shows them where the library's own failures are.
#include "camsim/problem_report.h"
#include "usblib/log/log_message.h"

namespace tz3usb {
namespace {

void LogCameraProblem(const char* text) { LogMessage(kLogError, HandleColumn(1), "%s", text); }

// Only a function pointer is stored: nothing here is destroyed at exit.
[[maybe_unused]] const bool g_cameraProblemsLogged = (camsim::SetProblemSink(&LogCameraProblem), true);

}  // namespace
}  // namespace tz3usb
