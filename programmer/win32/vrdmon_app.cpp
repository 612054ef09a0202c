#include "programmer/win32/vrdmon_app.h"

#include <windows.h>

#include <commctrl.h>

#include "programmer/access/device_access_reason.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/engine/programmer_logic.h"
#include "programmer/engine/update_history.h"
#include "programmer/win32/navigator_dlg.h"
#include "programmer/win32/position_store.h"

namespace vrdmon::win32 {

bool CVRDMONApp::InitInstance(const Companion& companion) {
    // The progress bars are common controls.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The operator reads in the log when the camera is an emulated one, and why a real
    // one cannot be opened.
    AnnounceEmulatedCameras(true);
    SetOpenFailureExplainer(DeviceAccessReason);
    // Every update of this run leaves its record in the user's update history.
    UpdateHistoryFile history(DefaultUpdateHistoryLocation(), "vrdmon", ProgramVersion());
    ScopedUpdateRecorder recording(history);
    RegistryPositionStore positions;
    CNavigatorDlg navigator(positions);
    const std::shared_ptr<void> beside = companion ? companion(navigator) : nullptr;
    navigator.DoModal();
    return false;
}

}  // namespace vrdmon::win32
