#include "programmer/ui/vrdmon_app.h"

#include "programmer/ui/navigator_dlg.h"
#include "programmer/ui/screenshot_mode.h"

namespace vrdmon::ui {

bool CVRDMONApp::InitInstance() {
    CNavigatorDlg navigator;
    const auto screenshots = ScreenshotMode::FromEnvironment(navigator);
    navigator.DoModal();
    return false;
}

}  // namespace vrdmon::ui
