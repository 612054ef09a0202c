#include "programmer/qt/vrdmon_app.h"

#include "programmer/access/device_access_reason.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/engine/update_history.h"
#include "programmer/qt/navigator_dlg.h"
#include "programmer/qt/user_stop_watch.h"

namespace vrdmon::qt {

bool CVRDMONApp::InitInstance(const Companion& companion) {
    // The operator reads in the log when the camera is an emulated one, and why a real
    // one cannot be opened.
    AnnounceEmulatedCameras(true);
    SetOpenFailureExplainer(DeviceAccessReason);
    // Every update of this run leaves its record in the user's update history.
    UpdateHistoryFile history(DefaultUpdateHistoryLocation(), "vrdmon", ProgramVersion());
    ScopedUpdateRecorder recording(history);
    CNavigatorDlg navigator;
    UserStopWatch stopWatch(
        navigator, navigator.Programmer().Logic(), [&navigator] { return navigator.Programmer().CommandRunning(); },
        [&navigator] { navigator.OnQuit(); });
    const std::shared_ptr<void> beside = companion ? companion(navigator) : nullptr;
    navigator.DoModal();
    exitStatus_ = stopWatch.ExitStatus();
    return false;
}

}  // namespace vrdmon::qt
