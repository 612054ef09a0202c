#include "programmer/ui/dialog_templates.h"

#include <array>

#include "programmer/engine/programmer_view.h"

namespace vrdmon::ui {
namespace {

using enum ControlKind;
namespace nav = navigator_id;
namespace prog = control_id;

constexpr std::array kNavigatorControls = {
    ControlTemplate{nav::kQuit, kPushButton, "Quit", 336, 34, 73, 21},
    ControlTemplate{nav::kConnect, kPushButton, "Connect", 336, 6, 73, 21},
    ControlTemplate{nav::kPleaseConnect, kStaticText, "- Please connect USB Zentrill to a USB Port of your PC.", 10, 7,
                    176, 8},
    ControlTemplate{nav::kOnlyOneCamera, kStaticText, "- Please make sure that only one VEQ USB Camera is connected.",
                    10, 22, 208, 8},
    ControlTemplate{nav::kPressConnect, kStaticText, "- Press 'Connect' button to run programmer. ", 10, 36, 138, 8},
    ControlTemplate{nav::kFoundAndConnected, kStaticText, "- USB Zentrill found and connected.", 10, 7, 115, 8},
    ControlTemplate{nav::kUpdateSucceeded, kStaticText, "Camera Update succeeded. Please press 'Quit'.", 44, 39, 151,
                    8},
};

constexpr std::array kProgrammerControls = {
    ControlTemplate{prog::kSlotLabel0, kStaticTextVCentred, "Device 0:", 16, 41, 65, 14},
    ControlTemplate{prog::kSlotLabel0 + 1, kStaticTextVCentred, "Device 1:", 16, 61, 65, 14},
    ControlTemplate{prog::kSlotProgress0, kProgressBar, "", 100, 41, 91, 14},
    ControlTemplate{prog::kSlotProgress0 + 1, kProgressBar, "", 100, 61, 91, 14},
    ControlTemplate{prog::kProgram, kPushButton, "Program", 341, 38, 70, 22},
    ControlTemplate{prog::kLog, kListBox, "", 7, 124, 406, 82},
    ControlTemplate{prog::kPacketName, kEditField, "", 63, 11, 268, 14},
    ControlTemplate{prog::kLoad, kPushButton, "Load", 341, 10, 70, 23},
    ControlTemplate{kNoControlId, kGroupBox, "Firmware:", 8, 29, 322, 86},
    ControlTemplate{prog::kPacketNameLabel, kStaticTextVCentred, "Packet Name:", 8, 11, 48, 14},
    ControlTemplate{prog::kPleaseLoad, kStaticText, "Please Load a Paket File !", 32, 44, 200, 8},
    ControlTemplate{prog::kSlotLabel0 + 2, kStaticTextVCentred, "Device 1:", 16, 81, 65, 14},
    ControlTemplate{prog::kSlotProgress0 + 2, kProgressBar, "", 100, 81, 91, 14},
};

}  // namespace

const DialogTemplate kNavigatorTemplate{104, kProgrammerCaption, 415, 65, "MS Sans Serif", 8, kNavigatorControls};
const DialogTemplate kProgrammerTemplate{102, kProgrammerCaption, 420, 214, "MS Sans Serif", 8, kProgrammerControls};

}  // namespace vrdmon::ui
