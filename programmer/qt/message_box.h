#pragma once
// Every message box of vrdmon goes through one replaceable function: the program shows
// a modal box with an OK button; tests put a recorder in its place so that a box does
// not wait for a click.
#include <QString>
#include <functional>
#include <optional>

#include "programmer/engine/programmer_view.h"

class QWidget;

namespace vrdmon::qt {

using MessageBoxFunction =
    std::function<void(QWidget* owner, const QString& title, const QString& text, std::optional<MessageBoxIcon> icon)>;

// Shows the box and returns when it is closed. No icon: a plain box with OK only.
void ShowMessageBox(QWidget* owner, const QString& title, const QString& text,
                    std::optional<MessageBoxIcon> icon = std::nullopt);

// Installs `function` (an empty one restores the modal box); returns the one it replaces.
MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function);

}  // namespace vrdmon::qt
