// The connection window of vrdmon.exe through its visible states: library missing, no
// camera, a camera at start-up, "Connect" failing and then succeeding, two cameras, and
// the ways it ends.
#include "tests/programmer/library_binding/fake_library/fake_library_keeper.h"
#include "tests/programmer/win32/window_test_fixture.h"
#include "tests/support/beside_this_program.h"

namespace vrdmon::win32::test {
namespace {

using Shown = std::set<int>;
// This state has no Connect button. That button is all that separates it from the not-connected
// state below.
const Shown kLibraryMissingState{IDC_NAV_QUIT, IDC_NAV_PLEASE_CONNECT, IDC_NAV_ONLY_ONE_CAMERA, IDC_NAV_PRESS_CONNECT};
const Shown kNotConnectedState{IDC_NAV_QUIT, IDC_NAV_CONNECT, IDC_NAV_PLEASE_CONNECT, IDC_NAV_ONLY_ONE_CAMERA,
                               IDC_NAV_PRESS_CONNECT};
const Shown kConnectedState{IDC_NAV_QUIT, IDC_NAV_ONLY_ONE_CAMERA, IDC_NAV_FOUND_AND_CONNECTED};

// One row per start-up: whether the interface library is present, the TZ3_USB_SIM string, the
// controls that must be shown, the message-box texts in order, and whether the programmer window,
// the watcher and the tool-window style follow.
struct StartCase {
    const char* name;
    bool libraryPresent;
    const char* camera;  // TZ3_USB_SIM settings
    Shown shown;
    std::vector<std::wstring> boxes;
    bool programmerCreated;
    bool watcherRunning;
    bool toolWindow;  // no taskbar button
};
// gtest prints each row by its name instead of dumping its bytes.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class NavigatorStart : public WindowTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(NavigatorStart, ShowsItsStateAfterInitialisation) {
    const StartCase& c = GetParam();
    // An empty fresh folder as the library directory makes loading the interface library fail.
    if (!c.libraryPresent) SetInterfaceLibraryDirectory(FreshFolder("empty"));
    SelectEmulatedCamera(c.camera);
    ASSERT_TRUE(Navigator().Create());

    // Initialised depends on the library alone. The camera does not change it.
    EXPECT_EQ(Navigator().Initialised(), c.libraryPresent);
    EXPECT_EQ(WindowText(Navigator().Window()), L"veq.zentrill usb firmware programmer FW 1.34");
    EXPECT_EQ(ShownControls(), c.shown);
    std::vector<std::wstring> texts;
    // Every recorded box must carry the title "VRDMON" and be owned by the connection window. The
    // texts are then compared in order.
    for (const RecordedBox& box : recorder.boxes) {
        texts.push_back(box.text);
        EXPECT_EQ(box.title, L"VRDMON");
        EXPECT_EQ(box.owner, Navigator().Window());
    }
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(Navigator().ProgrammerCreated(), c.programmerCreated);
    EXPECT_EQ(Navigator().WatcherRunning(), c.watcherRunning);
    // A tool window must both have WS_EX_TOOLWINDOW and lack WS_EX_APPWINDOW, so both bits are
    // checked against the same flag.
    const LONG_PTR exStyle = GetWindowLongPtrW(Navigator().Window(), GWL_EXSTYLE);
    EXPECT_EQ((exStyle & WS_EX_TOOLWINDOW) != 0, c.toolWindow);
    EXPECT_EQ((exStyle & WS_EX_APPWINDOW) == 0, c.toolWindow);
    // The connection counts one connect only in the rows that also create the programmer window.
    EXPECT_EQ(connection.connected, c.programmerCreated ? 1u : 0u);
    EXPECT_EQ(connection.state, 0u) << "a camera found at start-up is closed again";
}

// The last argument names each instantiation after its row, for example
// "States/NavigatorStart.ShowsItsStateAfterInitialisation/TwoCameras".
INSTANTIATE_TEST_SUITE_P(
    States, NavigatorStart,
    ::testing::Values(
        StartCase{"LibraryMissing", false, "1", kLibraryMissingState,
                  {L"Tz3_USB.dll not found!\n\nMake sure the VEQ USB Driver is installed\non your system!"}, false,
                  false, false},
        StartCase{"NoCamera", true, "cameras=0", kNotConnectedState, {}, false, true, false},
        StartCase{"CameraAtStart", true, "timing=fast", kConnectedState, {}, true, true, true},
        // Two cameras still connect: only "Program" refuses them.
        StartCase{"TwoCameras", true, "timing=fast,cameras=2", kConnectedState, {}, true, true, true}),
    [](const ::testing::TestParamInfo<StartCase>& row) { return std::string(row.param.name); });

using NavigatorWindow = WindowTest;

// The button reaches the logic (tested on its own in the engine), and the window shows
// the box it asks for, owned by the window, and the state it leaves.
TEST_F(NavigatorWindow, WithoutACameraConnectShowsTheFailureAndStaysAvailable) {
    SelectEmulatedCamera("cameras=0");
    ASSERT_TRUE(Navigator().Create());
    // With no camera, pressing Connect must produce exactly one box, owned by the connection
    // window.
    Press(Navigator().Window(), IDC_NAV_CONNECT);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].owner, Navigator().Window());
    EXPECT_EQ(recorder.boxes[0].text,
              L"Open USB Port failed!\n\nPlease check your USB connection\nbetween Camera and PC!");
    // The failure leaves the not-connected state, so Connect stays offered.
    EXPECT_EQ(ShownControls(), kNotConnectedState);
}

// A scripted library whose camera is plugged in between two presses of "Connect".
class NavigatorLateCamera : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // An ASSERT in SetUp ends the test before its body runs if the fake library cannot be
        // loaded. The keeper's last error explains why.
        ASSERT_TRUE(keeper.Load()) << keeper.LastError();
        state = &keeper.State();
    }

    tz3test::FakeLibraryKeeper keeper;
    // Points into the keeper's shared state, which the test changes to plug a camera in. It stays
    // null until SetUp has loaded the library.
    fake_library::State* state = nullptr;
};

TEST_F(NavigatorLateCamera, ConnectAfterAFailedStartCreatesTheProgrammerWindowOnceCaptionedProgrammer) {
    ASSERT_TRUE(Navigator().Create());
    // The window is shown so that the later centring check measures against a visible owner.
    ShowWindow(Navigator().Window(), SW_SHOW);
    Press(Navigator().Window(), IDC_NAV_CONNECT);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_FALSE(Navigator().ProgrammerCreated());

    // Marks the first camera as present in the fake library, so the next Connect finds it.
    state->present[0] = 1;
    Press(Navigator().Window(), IDC_NAV_CONNECT);
    // Still one box: the successful press adds none.
    EXPECT_EQ(recorder.boxes.size(), 1u);
    ASSERT_TRUE(Navigator().ProgrammerCreated());
    const HWND programmer = Programmer().Window();
    EXPECT_EQ(WindowText(programmer), L"Programmer");
    EXPECT_TRUE(IsWindowVisible(programmer));
    EXPECT_EQ(GetWindow(programmer, GW_OWNER), Navigator().Window()) << "owned, so always above its owner";
    EXPECT_EQ(ShownControls(), kConnectedState);
    EXPECT_EQ(connection.connected, 1u);
    EXPECT_EQ(connection.state, 1u) << "the camera stays open after Connect";
    EXPECT_EQ(GetWindowLongPtrW(Navigator().Window(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0)
        << "only start-up and success drop the taskbar button";

    // Centred over the connection window, which is visible here.
    const RECT owner = WindowRect(Navigator().Window());
    const RECT owned = WindowRect(programmer);
    // The two horizontal centres may differ by one pixel, since both are halved with integer
    // division.
    EXPECT_NEAR((owned.left + owned.right) / 2, (owner.left + owner.right) / 2, 1);

    // A further successful Connect (only a script can press the hidden button) shows the
    // same window again without creating it anew.
    const auto logLines = LogItems().size();
    // The window is hidden first, so IsWindowVisible afterwards can only be true if the press
    // showed it.
    ShowWindow(programmer, SW_HIDE);
    Press(Navigator().Window(), IDC_NAV_CONNECT);
    EXPECT_TRUE(IsWindowVisible(programmer));
    // The same handle means the window was shown again, not created anew.
    EXPECT_EQ(Programmer().Window(), programmer);
    EXPECT_EQ(WindowText(programmer), L"Programmer");
    EXPECT_EQ(LogItems().size(), logLines);
}

TEST_F(NavigatorWindow, QuitWithTheProgrammerWindowHiddenStoresItAsHiddenAndUnbindsTheLibrary) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    ShowWindow(Navigator().Window(), SW_SHOW);
    // WM_CLOSE is sent synchronously, so the window is already hidden when the next line checks
    // it.
    SendMessageW(Programmer().Window(), WM_CLOSE, 0, 0);  // its close box hides it
    ASSERT_FALSE(IsWindowVisible(Programmer().Window()));

    Press(Navigator().Window(), IDC_NAV_QUIT);
    // Quit ends with the result 0, unlike the IDCANCEL and IDOK endings tested further down.
    EXPECT_EQ(Navigator().Result(), 0);
    EXPECT_FALSE(Navigator().WatcherRunning());
    EXPECT_FALSE(IsWindowVisible(Navigator().Window()));
    EXPECT_EQ(connection.EntryPoints().Open_Cam, nullptr) << "the library is unbound";
    const auto visible = RegistryValue(L"Visible");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->type, static_cast<DWORD>(REG_BINARY));
    // A hidden programmer window is stored as the single byte 0x00, of type REG_BINARY.
    EXPECT_EQ(visible->bytes, std::vector<uint8_t>{0x00});
    const auto programmerRect = RegistryValue(L"Pos Prog");
    // A stored rectangle is exactly 16 bytes.
    ASSERT_TRUE(programmerRect && programmerRect->bytes.size() == 16);
    // The stored rectangle matches the window's current one, because saving showed it again, as
    // the next line confirms.
    EXPECT_EQ(StoredRect(*programmerRect), WindowRect(Programmer().Window())) << "shown again for its rectangle";
    EXPECT_TRUE(IsWindowVisible(Programmer().Window()));
}

// True when `upper` lies above `lower` among the top-level windows.
bool Above(HWND upper, HWND lower) {
    // Walks the z-order downward from `upper`. It returns true on reaching `lower`, and false at
    // the end of the list. The result is therefore also false when `lower` is `upper` itself or
    // lies above it.
    for (HWND below = GetWindow(upper, GW_HWNDNEXT); below != nullptr; below = GetWindow(below, GW_HWNDNEXT)) {
        if (below == lower) return true;
    }
    return false;
}

// The programmer window, shown by the initialisation before its owner, stays above the
// connection window from the moment that is shown, and after the first messages ran.
TEST_F(NavigatorWindow, AtStartUpTheProgrammerWindowLiesAboveTheConnectionWindow) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    // The programmer window is already visible before its owner is shown.
    ASSERT_TRUE(IsWindowVisible(Programmer().Window()));
    Navigator().Show();
    EXPECT_TRUE(Above(Programmer().Window(), Navigator().Window())) << "as shown";
    // The predicate is never true, so this just runs messages for the whole limit of 300.
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(Above(Programmer().Window(), Navigator().Window())) << "after the first messages";
    EXPECT_EQ(GetWindow(Programmer().Window(), GW_OWNER), Navigator().Window());
}

// One way of ending: the message and the wParam sent to the connection window, the result it must
// end with, and whether the positions get written.
struct EndCase {
    const char* name;
    UINT message;
    WPARAM command;
    int result;
    bool positionsSaved;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class NavigatorEnd : public WindowTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(NavigatorEnd, EndsTheWindow) {
    const EndCase& c = GetParam();
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    ShowWindow(Navigator().Window(), SW_SHOW);
    // SendMessageW returns only after the window has handled the message, so the checks below see
    // its final state.
    SendMessageW(Navigator().Window(), c.message, c.command, 0);

    EXPECT_EQ(Navigator().Result(), c.result);
    EXPECT_FALSE(Navigator().WatcherRunning());
    EXPECT_FALSE(IsWindowVisible(Navigator().Window()));
    const auto visible = RegistryValue(L"Visible");
    // Only the close request writes the positions. Escape and Enter end the window without writing
    // "Visible".
    EXPECT_EQ(visible.has_value(), c.positionsSaved);
    if (c.positionsSaved) {
        // The programmer window is still shown here, so "Visible" is 0x10.
        EXPECT_EQ(visible->bytes, std::vector<uint8_t>{0x10});
        const auto navigatorRect = RegistryValue(L"Pos Navi");
        ASSERT_TRUE(navigatorRect && navigatorRect->type == REG_BINARY && navigatorRect->bytes.size() == 16);
        EXPECT_EQ(StoredRect(*navigatorRect), WindowRect(Navigator().Window()));
    }
}

// The rows mirror the three endings: close request, Escape as IDCANCEL, and Enter as IDOK.
INSTANTIATE_TEST_SUITE_P(Ways, NavigatorEnd,
                         ::testing::Values(EndCase{"CloseRequest", WM_CLOSE, 0, IDCANCEL, true},
                                           EndCase{"Escape", WM_COMMAND, IDCANCEL, IDCANCEL, false},
                                           EndCase{"Enter", WM_COMMAND, IDOK, IDOK, false}),
                         [](const ::testing::TestParamInfo<EndCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vrdmon::win32::test
