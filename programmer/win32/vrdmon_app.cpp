#include "programmer/win32/vrdmon_app.h"

#include <windows.h>

#include <commctrl.h>

#include "programmer/engine/update_history.h"
#include "programmer/win32/navigator_dlg.h"
#include "programmer/win32/position_store.h"
#include "programmer/win32/screenshot_mode.h"

namespace vrdmon::win32 {

bool CVRDMONApp::InitInstance() {
    // The progress bars are common controls.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // Every update of this run leaves its record in the user's update history.
    UpdateHistoryFile history(DefaultUpdateHistoryPath(), "vrdmon", ProgramVersion());
    ScopedUpdateRecorder recording(history);
    RegistryPositionStore positions;
    CNavigatorDlg navigator(positions);
    const auto screenshots = ScreenshotMode::FromEnvironment(navigator);
    navigator.DoModal();
    return false;
}

}  // namespace vrdmon::win32
