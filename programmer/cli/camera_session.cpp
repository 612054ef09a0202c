#include "programmer/cli/camera_session.h"

#include "platform/shared_library.h"
#include "programmer/cli/update_history_use.h"
#include "programmer/engine/open_failure_reason.h"
#include "programmer/library_binding/emulated_camera.h"
#include "programmer/library_binding/error_text.h"
#include "protocol/error_words.h"

namespace vrdmon::cli {

CameraSession::CameraSession(CameraConnection& connection) : connection_(connection) {}

CameraSession::~CameraSession() {
    connection_.CloseCamera();
    connection_.connected = 0;
    UnbindInterfaceLibrary(&connection_.libraryModule);
}

bool CameraSession::Connect() {
    if (BindInterfaceLibrary(&connection_.libraryModule) != 0) {
        problem_ = "cannot bind the interface library " + platform::PlatformLibraryFileName(kInterfaceLibraryName);
        if (!connection_.libraryModule.LastError().empty()) problem_ += ": " + connection_.libraryModule.LastError();
        return false;
    }
    if (const uint32_t e = connection_.OpenCamera(0, 0); e != 0) {
        char text[200];
        FormatErrorText(e, text, sizeof text - 1);
        // The library's word says only that it could not open the camera.
        const std::string why = OpenFailureReason(e, 0);
        // Only the library's not-found word means that no camera was found, unless the
        // library could not look for one.
        const bool notFound =
            e == protocol::usb::kDeviceNotFound && why.rfind(protocol::usb::kLibraryCannotRun, 0) != 0;
        problem_ = std::string(notFound ? "no camera found: " : "the camera did not open: ") + text;
        if (!why.empty()) problem_ += " The camera cannot be opened: " + why;
        errorWord_ = e;
        return false;
    }
    connection_.connected = 1;
    connection_.CloseCamera();
    return true;
}

bool CameraSession::Connect(TerminalView& view, Failure failure) {
    if (Connect()) {
        if (CameraIsEmulatedOverUsb(connection_)) view.NoteEmulatedCameraOnUsb();
        return true;
    }
    if (failure == Failure::kSilent) return false;
    view.Note(problem_);
    view.Result(false, FailureDetails("open the camera", errorWord_));
    return false;
}

}  // namespace vrdmon::cli
