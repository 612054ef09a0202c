#include "programmer/ui/vrdmon_app.h"

#include "programmer/engine/update_history.h"
#include "programmer/ui/navigator_dlg.h"
#include "programmer/ui/screenshot_mode.h"

namespace vrdmon::ui {

bool CVRDMONApp::InitInstance() {
    // Every update of this run leaves its record in the user's update history.
    UpdateHistoryFile history(DefaultUpdateHistoryPath(), "vrdmon", ProgramVersion());
    ScopedUpdateRecorder recording(history);
    CNavigatorDlg navigator;
    const auto screenshots = ScreenshotMode::FromEnvironment(navigator);
    navigator.DoModal();
    return false;
}

}  // namespace vrdmon::ui
