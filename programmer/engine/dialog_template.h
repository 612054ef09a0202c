#pragma once
// A dialog laid out as data: each control with its identifier, kind, text, and its
// position and size in dialog units, so a window keeps the proportions of its layout
// whatever font the platform gives it. The layouts of vrdmon's two windows are made by
// the build from the resource script dialogs.rc (kNavigatorTemplate, kProgrammerTemplate):
// the Windows program shows the script itself, the Qt windows these tables.
#include <span>

namespace vrdmon {

enum class ControlKind {
    kPushButton,
    kStaticText,
    kStaticTextVCentred,  // a label beside a control of its own height
    kProgressBar,         // smooth, bordered
    kListBox,             // bordered, both scroll bars, no integral height
    kEditField,           // bordered, scrolls horizontally as text is typed
    kGroupBox,
};

// Controls that no handler needs to reach carry this identifier.
inline constexpr int kNoControlId = -1;

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y;    // dialog units
    int cx, cy;  // dialog units
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;  // client size in dialog units
    const char* fontName;
    int pointSize;
    std::span<const ControlTemplate> controls;  // in tab order
};

extern const DialogTemplate kNavigatorTemplate;   // 104, the connection window
extern const DialogTemplate kProgrammerTemplate;  // 102, the programmer window

}  // namespace vrdmon
