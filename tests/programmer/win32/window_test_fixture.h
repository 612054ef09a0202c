#pragma once
// The windows of vrdmon.exe driven in this process: a connection window with its own
// camera connection, window positions in a registry key of the test's own (under the
// current user, deleted afterwards), message boxes recorded instead of shown, and time
// that skips the programmer's fixed waits. The interface library is chosen per test:
// the real one beside the test (with the emulated camera that TZ3_USB_SIM selects),
// none, or a scripted stand-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <array>
#include <atomic>
#include <ostream>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "programmer/engine/dialog_ids.h"
#include "programmer/win32/message_box.h"
#include "programmer/win32/navigator_dlg.h"
#include "programmer/win32/position_store.h"
#include "programmer/win32/wide_text.h"
#include "tests/support/beside_this_program.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/support/message_box_recorder.h"
#include "tests/usblib/device/own_bus_key.h"

namespace vrdmon::win32::test {

inline constexpr COLORREF kGrey = RGB(160, 160, 160);
inline constexpr COLORREF kGreen = RGB(0, 255, 0);
inline constexpr COLORREF kRed = RGB(255, 0, 0);

inline const std::vector<int> kNavigatorControls = {IDC_NAV_QUIT,          IDC_NAV_CONNECT,
                                                    IDC_NAV_PLEASE_CONNECT, IDC_NAV_ONLY_ONE_CAMERA,
                                                    IDC_NAV_PRESS_CONNECT,  IDC_NAV_FOUND_AND_CONNECTED,
                                                    IDC_NAV_UPDATE_SUCCEEDED};

struct RecordedBox {
    HWND owner;
    std::wstring title;
    std::wstring text;
    std::optional<MessageBoxIcon> icon;
};

using MessageBoxRecorder = tz3test::MessageBoxRecorder<RecordedBox, MessageBoxFunction, &SetMessageBoxFunction>;

using tz3test::FastForwardClock;

inline std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Shown by the window's own style, whatever its parent's state.
inline bool IsShown(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

// The colour in the middle of a progress bar as it paints its client area.
inline COLORREF CentreColour(HWND bar) {
    RECT client{};
    GetClientRect(bar, &client);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
    const COLORREF colour = GetPixel(memory, client.right / 2, client.bottom / 2);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return colour;
}

// Runs this thread's window messages until `done` holds or `timeoutMs` has passed.
template <typename Done>
bool PumpUntil(Done done, DWORD timeoutMs = 10000) {
    const DWORD start = GetTickCount();
    MSG message;
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
    }
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, store.SubKey().c_str());
        // The real library, unless a test chooses another folder.
        SetInterfaceLibraryDirectory(std::filesystem::path(INTERFACE_LIBRARY_DIR));
    }
    void TearDown() override {
        navigator.reset();
        connection.CloseCamera();
        UnbindInterfaceLibrary(&connection.libraryModule);
        SetInterfaceLibraryDirectory({});
        _putenv_s("TZ3_USB_SIM", "");
        RegDeleteTreeW(HKEY_CURRENT_USER, store.SubKey().c_str());
    }

    CNavigatorDlg& Navigator() {
        if (!navigator) navigator = std::make_unique<CNavigatorDlg>(store, connection);
        return *navigator;
    }
    CProgrammerDlg& Programmer() { return Navigator().Programmer(); }

    // The connection window's controls that are shown; each of them must be enabled.
    std::set<int> ShownControls() {
        std::set<int> shown;
        for (int id : kNavigatorControls) {
            HWND control = Navigator().Control(id);
            if (IsShown(control)) {
                EXPECT_TRUE(IsWindowEnabled(control)) << id << " is shown but disabled";
                shown.insert(id);
            }
        }
        return shown;
    }

    std::vector<std::wstring> LogItems() {
        HWND log = Programmer().Control(control_id::kLog);
        std::vector<std::wstring> items;
        const auto count = static_cast<int>(SendMessageW(log, LB_GETCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            const auto length = SendMessageW(log, LB_GETTEXTLEN, static_cast<WPARAM>(row), 0);
            std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
            SendMessageW(log, LB_GETTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text.data()));
            text.resize(static_cast<std::size_t>(length));
            items.push_back(text);
        }
        return items;
    }

    std::vector<COLORREF> LampColours() {
        std::vector<COLORREF> colours;
        for (int slot = 0; slot < 3; ++slot) colours.push_back(CentreColour(Programmer().Control(1120 + slot)));
        return colours;
    }

    // A button of a window pressed as the operator's click reaches it.
    static void Press(HWND dialog, int id) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }

    // A value of the test's key as the registry holds it.
    std::optional<StoredValue> RegistryValue(const wchar_t* name) const {
        StoredValue value;
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, store.SubKey().c_str(), name, RRF_RT_ANY, &value.type, nullptr, &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        value.bytes.resize(size);
        RegGetValueW(HKEY_CURRENT_USER, store.SubKey().c_str(), name, RRF_RT_ANY, &value.type, value.bytes.data(),
                     &size);
        return value;
    }
    void WriteRegistryValue(const wchar_t* name, DWORD type, const std::vector<uint8_t>& bytes) {
        RegSetKeyValueW(HKEY_CURRENT_USER, store.SubKey().c_str(), name, type, bytes.data(),
                        static_cast<DWORD>(bytes.size()));
    }

    static std::filesystem::path FreshFolder(const char* what) {
        const auto dir = std::filesystem::path(::testing::TempDir()) /
                         (std::string("vrdmon_win32_") + what + "_" + tz3test::OwnBusKey());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    // The emulated camera for this process, on the test's own bus; set before the
    // library is loaded.
    static void SelectEmulatedCamera(const std::string& settings) {
        _putenv_s("TZ3_USB_SIM", tz3test::OnOwnBus(settings).c_str());
    }

    // Each test's own key: tests run side by side, and the program's key stays the user's.
    RegistryPositionStore store{L"Software\\VEQ AG\\VRD Utility Tests\\" + Widen(tz3test::OwnBusKey())};
    MessageBoxRecorder recorder;
    FastForwardClock clock;
    platform::ScopedClock scopedClock{clock};
    CameraConnection connection;
    std::unique_ptr<CNavigatorDlg> navigator;
};

// A rectangle's 16 stored bytes read back as four little-endian 32-bit edges.
inline RECT StoredRect(const StoredValue& value) {
    std::array<int32_t, 4> edges{};
    for (std::size_t i = 0; i < 4; ++i) {
        uint32_t edge = 0;
        for (std::size_t b = 0; b < 4; ++b) edge |= static_cast<uint32_t>(value.bytes[4 * i + b]) << (8 * b);
        edges[i] = static_cast<int32_t>(edge);
    }
    return RECT{edges[0], edges[1], edges[2], edges[3]};
}

inline RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

}  // namespace vrdmon::win32::test

// Found by argument lookup for RECT, a type of the global namespace.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
