#pragma once
// What the programmer window's logic (ProgrammerLogic) needs of a window: the message
// log, a progress position and a lamp per device slot, controls enabled and shown by
// identifier, the two directions of dialog data exchange, message boxes, and a chance
// to repaint while a long operation blocks the caller's thread. The Qt window and the
// terminal front end each implement it; the logic never knows which one runs.
//
// Every call comes on the thread that runs the logic (the GUI thread in vrdmon). Each
// operation has an empty default, so a front end overrides only what it shows.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/dialog_ids.h"

namespace vrdmon {

class CTextBox;

// Control and command identifiers of the programmer window (dialog template 102).
namespace control_id {
inline constexpr int kSlotLabel0 = IDC_PROG_SLOT_LABEL0;             // + slot: "Main uC", "FPGA", "USB Conf"
inline constexpr int kSlotProgress0 = IDC_PROG_SLOT_PROGRESS0;       // + slot: progress bar and status lamp
inline constexpr int kPacketName = IDC_PROG_PACKET_NAME;             // edit field with the packet file's path
inline constexpr int kPacketNameLabel = IDC_PROG_PACKET_NAME_LABEL;  // "Packet Name:"
inline constexpr int kPleaseLoad = IDC_PROG_PLEASE_LOAD;             // "Please Load a Paket File !"
inline constexpr int kLog = IDC_PROG_LOG;                            // the message log's list box
inline constexpr int kProgram = IDC_PROG_PROGRAM;                    // "Program"
inline constexpr int kLoad = IDC_PROG_LOAD;                          // "Load"
// Button commands without a control in the template; only sent from elsewhere.
inline constexpr int kOpenCloseDevice = 1155;
inline constexpr int kProgramHardwareVersions = 1157;
inline constexpr int kReadHardwareVersions = 1158;
inline constexpr int kHide = 1166;
}  // namespace control_id

// The values that dialog data exchange moves between the window's fields and its
// controls: control 1007 <-> packetName, controls 1100..1102 <-> slotNames.
struct DialogData {
    std::string packetName;
    std::array<std::string, kSlotCount> slotNames;
};

enum class DataDirection {
    kFieldsToControls,  // show the fields in the controls
    kControlsToFields,  // take the control values into the fields
};

// The filter of the "Load" dialog, in the classic form (description|patterns|...||).
inline constexpr const char* kPacketFileFilter = "TZ3 Configuration Files (*.tz3)|*.tz3|All Files (*.*)|*.*||";

enum class MessageBoxIcon { kInformation, kWarning, kError };

class ProgrammerView {
public:
    virtual ~ProgrammerView() = default;

    // The log's items changed (a write or ClearText); `log` holds them now. Items are
    // in the program's 8-bit encoding (µ is 0xB5): show them through CTextBox::ItemUtf8.
    virtual void LogChanged(const CTextBox& log) { (void)log; }
    // The text of one log write as it was formatted, already in UTF-8, so that a
    // console can stream the log: "\n" ends a line, text without one leaves it open.
    virtual void TextWritten(std::string_view utf8Text) { (void)utf8Text; }

    // Progress bar of `slot` (0..2) to `position` (0..100).
    virtual void SetProgressPosition(int slot, int position) { (void)slot, (void)position; }
    // `slot`'s state changed (0 idle/grey, 1 busy/progress, 2 done/green, 0x8000
    // failed/red): repaint the lamp at once, the caller does not return to an event loop.
    virtual void SlotStateChanged(int slot, uint32_t state) { (void)slot, (void)state; }

    // Control `id` of control_id: enabled or disabled, shown or hidden.
    virtual void EnableControl(int id, bool enable) { (void)id, (void)enable; }
    virtual void ShowControl(int id, bool show) { (void)id, (void)show; }

    // Dialog data exchange. kFieldsToControls: put `data` into the controls.
    // kControlsToFields: fill `data` from the controls (an edited packet name, say).
    virtual void ExchangeData(DialogData& data, DataDirection direction) { (void)data, (void)direction; }

    // A message box owned by the window, with an OK button; returns when it is closed.
    virtual void MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) {
        (void)title, (void)text, (void)icon;
    }

    // Called after each log write and between slices of every wait of the engine: let
    // the window repaint (process paint events only, not input for other controls).
    virtual void KeepPainting() {}
};

}  // namespace vrdmon
