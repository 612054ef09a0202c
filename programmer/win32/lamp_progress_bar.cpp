#include "programmer/win32/lamp_progress_bar.h"

#include <commctrl.h>

#include "programmer/engine/device_slots.h"

namespace vrdmon::win32 {
namespace {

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
    const std::optional<LampRgb> lamp = LampRgbOf(slotState);
    if (!lamp) return std::nullopt;
    return RGB(lamp->red, lamp->green, lamp->blue);
}

void MakeLampProgressBar(HWND bar, std::function<std::optional<COLORREF>()> lamp) {
    SetWindowSubclass(bar, LampProc, kLampSubclassId, reinterpret_cast<DWORD_PTR>(new LampSource(std::move(lamp))));
}

}  // namespace vrdmon::win32
