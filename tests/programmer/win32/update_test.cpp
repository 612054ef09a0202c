// Whole updates through the windows of vrdmon.exe against the emulated camera: "Program"
// in the programmer window, the lamps and the log at the end, and the connection
// window's success state, which the watcher thread brings about.
#include "tests/programmer/win32/window_test_fixture.h"

namespace vrdmon::win32::test {
namespace {

// One row of the outcome test: camera items added to the base settings, the three lamp colours
// expected at the end, a log row that must be present, and whether the success path is checked.
struct UpdateCase {
    const char* name;
    const char* camera;  // further TZ3_USB_SIM items, each with a leading comma
    std::vector<COLORREF> lamps;
    std::wstring logContains;
    bool succeeded;
};
// Google Test prints a parameter through PrintTo, so a failing row is reported by its name rather
// than as the raw bytes of the struct.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class WindowsDuringUpdate : public WindowTest, public ::testing::WithParamInterface<UpdateCase> {
protected:
    // Reads the WS_VISIBLE style bit of the success text, so the answer holds even while the
    // connection window itself is hidden.
    bool UpdateSucceededShown() { return IsShown(Navigator().Control(IDC_NAV_UPDATE_SUCCEEDED)); }
    // Compares whole rows for equality, so the case's logContains must be a complete log line, not
    // part of one.
    bool LogHas(const std::wstring& line) {
        const auto items = LogItems();
        return std::find(items.begin(), items.end(), line) != items.end();
    }
};

TEST_P(WindowsDuringUpdate, ProgramEndsWithTheLampsAndTheConnectionWindowOfItsOutcome) {
    const UpdateCase& c = GetParam();
    // The case's items follow the flash folder directly, which is why each starts with a comma. A
    // fresh folder keeps one run's flash writes from reaching the next.
    SelectEmulatedCamera("timing=fast,flash=" + FreshFolder("flash").string() + c.camera);
    ASSERT_TRUE(Navigator().Create());
    ShowWindow(Navigator().Window(), SW_SHOW);
    // The programmer window is created only when the camera is found at start-up; without it there
    // is nothing to press.
    ASSERT_TRUE(Navigator().ProgrammerCreated());
    const HWND programmer = Programmer().Window();

    Press(programmer, control_id::kProgram);  // returns when the update has ended

    // On failure the last row is printed, narrowed, to show where the log stopped.
    EXPECT_TRUE(LogHas(c.logContains)) << Narrow(LogItems().back());
    // The lamps are the progress bars 1120 to 1122, sampled at their centres in that order, so
    // {kGrey, kRed, kGrey} means only the middle one turned red.
    EXPECT_EQ(LampColours(), c.lamps);
    EXPECT_TRUE(IsWindowEnabled(Programmer().Control(control_id::kProgram))) << "enabled again at the end";
    // Failing rows end in this branch; everything after it checks the success path only.
    if (!c.succeeded) {
        EXPECT_FALSE(LogHas(L"Programming Firmware successful."));
        // The watcher has had several periods to see a success that did not come.
        PumpUntil([] { return false; }, 1000);
        EXPECT_FALSE(UpdateSucceededShown());
        EXPECT_TRUE(IsWindowVisible(programmer));
        // A failed update must leave the shared success flag at zero.
        EXPECT_EQ(Programmer().UpdateSucceeded().load(), 0u);
        return;
    }
    const auto items = LogItems();
    ASSERT_GE(items.size(), 2u);
    // The success text must be the final row, with exactly one empty row before it.
    EXPECT_EQ(std::vector<std::wstring>(items.end() - 2, items.end()),
              (std::vector<std::wstring>{L"", L"Programming Firmware successful."}));

    // The watcher works on another thread, so this thread's messages are pumped while waiting, for
    // up to the default ten seconds.
    ASSERT_TRUE(PumpUntil([&] { return UpdateSucceededShown(); })) << "the watcher saw the success";
    // Only Quit and the success text remain, and ShownControls also fails the test if either of
    // them is disabled.
    EXPECT_EQ(ShownControls(), (std::set<int>{IDC_NAV_QUIT, IDC_NAV_UPDATE_SUCCEEDED}));
    EXPECT_EQ(WindowText(Navigator().Control(IDC_NAV_UPDATE_SUCCEEDED)),
              L"Camera Update succeeded. Please press 'Quit'.");
    EXPECT_FALSE(IsWindowVisible(programmer));
    EXPECT_TRUE(IsWindowVisible(Navigator().Window()));
    // The connection window has the tool-window extended style after the success.
    EXPECT_NE(GetWindowLongPtrW(Navigator().Window(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    EXPECT_EQ(Programmer().UpdateSucceeded().load(), 0u) << "the watcher takes the flag back";
    const auto visible = RegistryValue(L"Visible");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->bytes, std::vector<uint8_t>{0x10}) << "saved while the programmer window was still shown";

    // Shown again, the window still has its green lamps.
    ShowWindow(programmer, SW_SHOW);
    // Hiding the window and showing it again does not reset the lamp colours.
    EXPECT_EQ(LampColours(), c.lamps);
}

// The name lambda makes each row's name the suffix of its test name, for example ".../Succeeds".
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WindowsDuringUpdate,
    ::testing::Values(UpdateCase{"Succeeds", "", {kGreen, kGreen, kGreen}, L"Programming Firmware successful.", true},
                      UpdateCase{"FpgaBlockFails",
                                 ",fault=1103@5:error=0x80031058",
                                 {kGrey, kRed, kGrey},
                                 L"Programming Velpo failed!",
                                 false},
                      UpdateCase{"TwoCamerasAreRefused",
                                 ",cameras=2",
                                 {kGrey, kGrey, kGrey},
                                 L"For programming via Firewire connect only one camera!",
                                 false}),
    [](const ::testing::TestParamInfo<UpdateCase>& row) { return std::string(row.param.name); });

// A posted command waits in the queue while the sent Program message runs the whole update, so it
// is handled only when messages are pumped afterwards.
TEST_F(WindowTest, ACommandPostedDuringTheUpdateRunsAfterIt) {
    SelectEmulatedCamera("timing=fast,flash=" + FreshFolder("flash").string());
    ASSERT_TRUE(Navigator().Create());
    const HWND programmer = Programmer().Window();
    // Posted rather than sent, and with no control handle, so it is queued instead of handled at
    // once.
    PostMessageW(programmer, WM_COMMAND, MAKEWPARAM(control_id::kReadHardwareVersions, BN_CLICKED), 0);
    Press(programmer, control_id::kProgram);  // its log writes and waits repaint only

    // The log still ends with the update's success, so the read did not run during the update.
    ASSERT_EQ(LogItems().back(), L"Programming Firmware successful.");
    // Pumping dispatches the queued command, whose own success row then ends the log.
    ASSERT_TRUE(PumpUntil([&] { return LogItems().back() == L"Reading hardware versions successful."; }));
}

}  // namespace
}  // namespace vrdmon::win32::test
