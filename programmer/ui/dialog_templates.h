#pragma once
// The two windows of vrdmon as layouts: template 104, the connection window, and
// template 102, the programmer window (its identifiers are vrdmon::control_id).
#include "programmer/ui/dialog_template.h"

namespace vrdmon::ui {

// Caption of both windows, and of a programmer window created at start-up.
inline constexpr const char* kProgrammerCaption = "veq.zentrill usb firmware programmer FW 1.34";
// Caption of a programmer window created by a later "Connect".
inline constexpr const char* kLateProgrammerCaption = "Programmer";
// Caption of the program's own message boxes.
inline constexpr const char* kProgramName = "VRDMON";

// Controls of the connection window.
namespace navigator_id {
inline constexpr int kQuit = 1176;
inline constexpr int kConnect = 1155;
inline constexpr int kPleaseConnect = 1344;      // shares the first line with kFoundAndConnected
inline constexpr int kOnlyOneCamera = 1345;
inline constexpr int kPressConnect = 1346;
inline constexpr int kFoundAndConnected = 1347;
inline constexpr int kUpdateSucceeded = 1348;
}  // namespace navigator_id

extern const DialogTemplate kNavigatorTemplate;   // 104
extern const DialogTemplate kProgrammerTemplate;  // 102

}  // namespace vrdmon::ui
