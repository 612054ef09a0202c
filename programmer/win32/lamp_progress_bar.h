#pragma once
// The progress bar that doubles as a slot's status lamp: while a lamp colour is given
// the bar's client area is one solid colour; without one the bar draws its position.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace vrdmon::win32 {

// The lamp a slot state paints over its progress bar: grey idle, green done, red
// failed; nothing while the slot is busy (the bar shows its position then).
std::optional<COLORREF> LampColour(uint32_t slotState);

// Takes over painting of `bar`; `lamp` tells at each paint which colour, if any, it shows.
void MakeLampProgressBar(HWND bar, std::function<std::optional<COLORREF>()> lamp);

}  // namespace vrdmon::win32
