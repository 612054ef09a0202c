#pragma once
// What the connection window does before the programmer window runs, for the terminal:
// bind the interface library by name, open camera 0 once, mark the connection as
// connected and close the camera again. Ends the library binding when it goes.
#include <string>

#include "programmer/cli/terminal_view.h"
#include "programmer/library_binding/camera_connection.h"

namespace vrdmon::cli {

class CameraSession {
public:
    explicit CameraSession(CameraConnection& connection = TheCameraConnection());
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // True when the library is bound and camera 0 answered; otherwise `Problem` says why.
    bool Connect();
    // Connect, tell `view` when the camera is the emulated one on a real USB stack, and
    // when it fails tell `view` why and close its report as failed (with the step and the
    // error word), unless the failure is to pass in silence.
    enum class Failure { kReported, kSilent };
    bool Connect(TerminalView& view, Failure failure = Failure::kReported);
    const std::string& Problem() const { return problem_; }

private:
    CameraConnection& connection_;
    std::string problem_;
    uint32_t errorWord_ = 0;  // of the failed open
};

}  // namespace vrdmon::cli
