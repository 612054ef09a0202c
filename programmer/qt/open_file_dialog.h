#pragma once
// The open-file dialog of "Load", behind a replaceable function so that tests choose a
// file without a modal dialog. Filters are given in the classic form
// "Description|patterns|Description|patterns||" and converted to Qt's.
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace vrdmon::qt {

// The chosen existing file, or nothing when the operator cancelled.
using OpenFileFunction = std::function<std::optional<QString>(QWidget* owner, const QString& qtFilter)>;

std::optional<QString> ChooseFileToOpen(QWidget* owner, const QString& qtFilter);
// Installs `function` (an empty one restores the dialog); returns the one it replaces.
OpenFileFunction SetOpenFileFunction(OpenFileFunction function);

// "TZ3 Configuration Files (*.tz3)|*.tz3|All Files (*.*)|*.*||" becomes
// "TZ3 Configuration Files (*.tz3);;All Files (*)": each description with its patterns
// in parentheses (Qt reads the patterns from there), ";" between patterns becoming a
// space, and "*.*" becoming "*", which on Linux also matches names without a dot.
QString ToQtFileFilter(const QString& classicFilter);

}  // namespace vrdmon::qt
