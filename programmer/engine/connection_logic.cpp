#include "programmer/engine/connection_logic.h"

#include <string>

#include "programmer/engine/open_failure_reason.h"

namespace vrdmon {

namespace id = navigator_id;

ConnectionLogic::ConnectionLogic(ConnectionView& view, CameraConnection& connection,
                                 std::atomic<uint32_t>& updateSucceeded)
    : view_(view), connection_(connection), updateSucceeded_(updateSucceeded) {}

bool ConnectionLogic::OnInitDialog() {
    if (BindInterfaceLibrary(&connection_.libraryModule) != 0) {
        view_.MessageBox(kProgramName, kLibraryMissingText);
        view_.ShowControl(id::kConnect, false);
        view_.ShowControl(id::kFoundAndConnected, false);
        view_.ShowControl(id::kUpdateSucceeded, false);
        return false;
    }
    if (connection_.OpenCamera(0, 0) != 0) {
        view_.ShowControl(id::kFoundAndConnected, false);
    } else {
        connection_.connected = 1;
        connection_.CloseCamera();
        CreateProgrammer(kProgrammerCaption);
        view_.ShowProgrammer();
        view_.ShowControl(id::kPleaseConnect, false);
        view_.ShowControl(id::kPressConnect, false);
        view_.ShowControl(id::kConnect, false);
        view_.BecomeToolWindow();
    }
    view_.ShowControl(id::kUpdateSucceeded, false);
    watcher_.Start([this] { CheckUpdateSucceeded(); }, kWatcherPeriod);
    view_.CentreWindow();
    return true;
}

void ConnectionLogic::OnConnect() {
    if (const uint32_t e = connection_.OpenCamera(0, 0); e != 0) {
        // The system's own text first; what the device access layer found goes after it.
        const std::string why = OpenFailureReason(e, 0);
        view_.MessageBox(kProgramName, why.empty() ? std::string(kOpenFailedText) : OpenFailedTextWithReason(why));
        connection_.connected = 0;
        view_.ShowControl(id::kFoundAndConnected, false);
        view_.ShowControl(id::kPleaseConnect, true);
        view_.ShowControl(id::kPressConnect, true);
        return;
    }
    // The camera stays open for the update.
    connection_.connected = 1;
    if (programmerCreated_ == 0) CreateProgrammer(kLateProgrammerCaption);
    view_.ShowProgrammer();
    view_.ShowControl(id::kFoundAndConnected, true);
    view_.ShowControl(id::kPleaseConnect, false);
    view_.ShowControl(id::kPressConnect, false);
    view_.ShowControl(id::kConnect, false);
}

std::string OpenFailedTextWithReason(const std::string& why) {
    return std::string(kOpenFailedText) + "\n\nThe camera cannot be opened: " + why;
}

void ConnectionLogic::CreateProgrammer(const char* caption) {
    view_.CreateProgrammer(caption);
    view_.RestorePositions();
    programmerCreated_ = 1;
}

void ConnectionLogic::CheckUpdateSucceeded() {
    uint32_t succeeded = 1;
    if (!updateSucceeded_.compare_exchange_strong(succeeded, 0)) return;
    view_.PostUpdateSucceeded();
}

void ConnectionLogic::OnUpdateSucceeded() {
    view_.ShowControl(id::kUpdateSucceeded, true);
    for (int text : {id::kPleaseConnect, id::kOnlyOneCamera, id::kPressConnect, id::kFoundAndConnected}) {
        view_.ShowControl(text, false);
    }
    view_.BringToFront();
    view_.SavePositions();
    view_.HideProgrammer();
    view_.BecomeToolWindow();
    view_.CentreWindow();
}

void ConnectionLogic::EndWindow() {
    // Joined rather than given the time of a poll: nothing the watcher touches may go first.
    watcher_.Stop();
    connection_.CloseCamera();
    view_.SavePositions();
}

void ConnectionLogic::OnQuit() {
    EndWindow();
    UnbindInterfaceLibrary(&connection_.libraryModule);
    view_.EndDialog(0);
}

void ConnectionLogic::OnClose() { EndWindow(); }

}  // namespace vrdmon
