#pragma once
// The positions of vrdmon's two windows between runs, in a PositionStore: "Visible"
// (1 byte, 0x10 when the programmer window was visible), "Pos Navi" and "Pos Prog"
// (16 bytes each: the window rectangle in screen coordinates as left, top, right,
// bottom, signed 32-bit little-endian), all binary values. Also the centring rule that
// follows each restore.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "programmer/win32/position_store.h"

namespace vrdmon::win32 {

inline constexpr const wchar_t* kVisibleValue = L"Visible";
inline constexpr const wchar_t* kNavigatorPositionValue = L"Pos Navi";
inline constexpr const wchar_t* kProgrammerPositionValue = L"Pos Prog";
inline constexpr uint8_t kProgrammerVisible = 0x10;
// Where the programmer window goes when nothing has been saved yet.
inline constexpr POINT kDefaultProgrammerPosition{100, 20};

std::array<uint8_t, 16> EncodeWindowRect(const RECT& rect);
// The rectangle of a stored value, or nothing unless it is 16 bytes of binary data.
std::optional<RECT> DecodeWindowRect(const StoredValue& value);

// Saves "Visible", then the rectangles of both windows: a hidden window is shown first,
// so that it has a rectangle to save. Without a programmer window "Pos Prog" is left as
// it was. Nothing is saved when the key cannot be created.
void SavePositions(PositionStore& store, HWND navigator, HWND programmer);

// Moves both windows to their saved places (values of the wrong type or size are
// ignored) and hides the programmer window when it was saved as hidden. Without the
// key, the programmer window goes to kDefaultProgrammerPosition.
void RestorePositions(PositionStore& store, HWND navigator, HWND programmer);

// Centres `window` over its owner when the owner is visible and not minimised, else on
// the work area of the monitor that holds `mainWindow`; either way inside that work area.
void CentreWindow(HWND window, HWND mainWindow);

}  // namespace vrdmon::win32
