#include "programmer/win32/window_positions.h"

#include <algorithm>

namespace vrdmon::win32 {
namespace {

void SaveWindowRect(PositionKey& key, const wchar_t* name, HWND window) {
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOWNORMAL);
    RECT rect{};
    GetWindowRect(window, &rect);
    key.WriteBinary(name, EncodeWindowRect(rect));
}

void RestoreWindowRect(PositionKey& key, const wchar_t* name, HWND window) {
    const std::optional<StoredValue> value = key.Read(name);
    if (!value) return;
    const std::optional<RECT> stored = DecodeWindowRect(*value);
    if (!stored) return;
    // A window with a sizing border takes the whole rectangle and is shown; a fixed-size
    // dialog only its corner.
    if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_THICKFRAME) != 0) {
        SetWindowPos(window, HWND_TOP, stored->left, stored->top, stored->right - stored->left,
                     stored->bottom - stored->top, SWP_SHOWWINDOW);
    } else {
        SetWindowPos(window, HWND_TOP, stored->left, stored->top, 0, 0, SWP_NOSIZE);
    }
}

}  // namespace

std::array<uint8_t, 16> EncodeWindowRect(const RECT& rect) {
    const std::array<int32_t, 4> edges = {rect.left, rect.top, rect.right, rect.bottom};
    std::array<uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto edge = static_cast<uint32_t>(edges[i]);
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(edge >> (8 * b));
    }
    return bytes;
}

std::optional<RECT> DecodeWindowRect(const StoredValue& value) {
    if (value.type != REG_BINARY || value.bytes.size() != 16) return std::nullopt;
    std::array<int32_t, 4> edges{};
    for (std::size_t i = 0; i < edges.size(); ++i) {
        uint32_t edge = 0;
        for (std::size_t b = 0; b < 4; ++b) edge |= static_cast<uint32_t>(value.bytes[4 * i + b]) << (8 * b);
        edges[i] = static_cast<int32_t>(edge);
    }
    return RECT{edges[0], edges[1], edges[2], edges[3]};
}

void SavePositions(PositionStore& store, HWND navigator, HWND programmer) {
    const std::unique_ptr<PositionKey> key = store.CreateForWriting();
    if (!key) return;
    const bool programmerVisible = programmer != nullptr && IsWindowVisible(programmer);
    const uint8_t visible = programmerVisible ? kProgrammerVisible : 0x00;
    key->WriteBinary(kVisibleValue, std::span<const uint8_t>(&visible, 1));
    SaveWindowRect(*key, kNavigatorPositionValue, navigator);
    if (programmer != nullptr) SaveWindowRect(*key, kProgrammerPositionValue, programmer);
}

void RestorePositions(PositionStore& store, HWND navigator, HWND programmer) {
    const std::unique_ptr<PositionKey> key = store.OpenForReading();
    if (!key) {
        SetWindowPos(programmer, nullptr, kDefaultProgrammerPosition.x, kDefaultProgrammerPosition.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    RestoreWindowRect(*key, kNavigatorPositionValue, navigator);
    RestoreWindowRect(*key, kProgrammerPositionValue, programmer);
    const std::optional<StoredValue> visible = key->Read(kVisibleValue);
    if (visible && visible->type == REG_BINARY && visible->bytes.size() == 1 &&
        (visible->bytes[0] & kProgrammerVisible) == 0) {
        ShowWindow(programmer, SW_HIDE);
    }
}

void CentreWindow(HWND window, HWND mainWindow) {
    RECT area{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(mainWindow != nullptr ? mainWindow : window, MONITOR_DEFAULTTOPRIMARY),
                    &monitor);
    const RECT workArea = monitor.rcWork;
    const HWND owner = GetWindow(window, GW_OWNER);
    if (owner != nullptr && IsWindowVisible(owner) && !IsIconic(owner)) {
        GetWindowRect(owner, &area);
    } else {
        area = workArea;
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    LONG left = (area.left + area.right - width) / 2;
    LONG top = (area.top + area.bottom - height) / 2;
    left = std::max(workArea.left, std::min(left, workArea.right - width));
    top = std::max(workArea.top, std::min(top, workArea.bottom - height));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace vrdmon::win32
