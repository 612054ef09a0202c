#include "programmer/win32/lamp_progress_bar.h"

#include <commctrl.h>

#include <array>

#include "programmer/engine/device_slots.h"

namespace vrdmon::win32 {
namespace {

struct LampRow {
    uint32_t state;
    COLORREF colour;
};

constexpr std::array kLamps = {
    LampRow{slot_state::kIdle, RGB(160, 160, 160)},
    LampRow{slot_state::kDone, RGB(0, 255, 0)},
    LampRow{slot_state::kFailed, RGB(255, 0, 0)},
};

constexpr UINT_PTR kLampSubclassId = 1;

using LampSource = std::function<std::optional<COLORREF>()>;

void FillLamp(HWND bar, HDC dc, COLORREF colour) {
    RECT client{};
    GetClientRect(bar, &client);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
}

LRESULT CALLBACK LampProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR /*id*/, DWORD_PTR data) {
    auto* lamp = reinterpret_cast<LampSource*>(data);
    switch (message) {
        case WM_PAINT:
            if (const std::optional<COLORREF> colour = (*lamp)()) {
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(bar, &paint);
                FillLamp(bar, dc, *colour);
                EndPaint(bar, &paint);
                return 0;
            }
            break;
        case WM_PRINTCLIENT:
            if (const std::optional<COLORREF> colour = (*lamp)()) {
                FillLamp(bar, reinterpret_cast<HDC>(wParam), *colour);
                return 0;
            }
            break;
        case WM_ERASEBKGND:
            if ((*lamp)()) return 1;
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(bar, LampProc, kLampSubclassId);
            delete lamp;
            break;
        default:
            break;
    }
    return DefSubclassProc(bar, message, wParam, lParam);
}

}  // namespace

std::optional<COLORREF> LampColour(uint32_t slotState) {
    for (const LampRow& lamp : kLamps) {
        if (lamp.state == slotState) return lamp.colour;
    }
    return std::nullopt;
}

void MakeLampProgressBar(HWND bar, std::function<std::optional<COLORREF>()> lamp) {
    SetWindowSubclass(bar, LampProc, kLampSubclassId, reinterpret_cast<DWORD_PTR>(new LampSource(std::move(lamp))));
}

}  // namespace vrdmon::win32
