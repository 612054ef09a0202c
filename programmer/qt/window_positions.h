#pragma once
// The window positions that vrdmon keeps per user, between runs: under the organisation
// "VEQ AG" and application "VRD Utility" (QSettings: an ini file on Linux, the
// registry on Windows), the values "Visible" (1 byte: 0x10 when the programmer window
// was visible), "Pos Navi" and "Pos Prog" (16 bytes each: a window's frame rectangle
// in screen coordinates as left, top, right, bottom, signed 32-bit little-endian).
#include <QByteArray>
#include <QRect>
#include <QVariant>
#include <optional>

class QWidget;

namespace vrdmon::qt {

inline constexpr const char* kSettingsOrganisation = "VEQ AG";
inline constexpr const char* kSettingsApplication = "VRD Utility";
inline constexpr const char* kVisibleValue = "Visible";
inline constexpr const char* kNavigatorPositionValue = "Pos Navi";
inline constexpr const char* kProgrammerPositionValue = "Pos Prog";
inline constexpr char kProgrammerVisible = 0x10;
// Where the programmer window goes when nothing has been saved yet.
inline constexpr QPoint kDefaultProgrammerPosition{100, 20};

// A frame rectangle as its 16 stored bytes (right and bottom lie just outside it).
QByteArray EncodeWindowRect(const QRect& frame);
// The rectangle of a stored value, or nothing when it is not 16 bytes of binary data.
std::optional<QRect> DecodeWindowRect(const QVariant& value);

// Saves "Visible", then the rectangles of both windows: a hidden window is shown first,
// so that it has a rectangle to save. Without a programmer window, "Pos Prog" is left
// as it was. Nothing is saved when the settings cannot be written.
void SavePositions(QWidget* navigator, QWidget* programmer);

// Moves both windows to their saved places (values of the wrong kind or size are
// ignored) and hides the programmer window if it was saved as hidden. Without any saved
// value, the programmer window goes to kDefaultProgrammerPosition.
void RestorePositions(QWidget* navigator, QWidget* programmer);

}  // namespace vrdmon::qt
