// The window positions in the registry: what a first start does without them, the
// bytes saved, and what a restore takes from them and what it ignores.
#include "programmer/win32/window_positions.h"
#include "tests/programmer/win32/window_test_fixture.h"

namespace vrdmon::win32::test {
namespace {

// The encoded rectangle as a plain byte vector of 16 bytes, so it compares directly with what the
// registry holds.
std::vector<uint8_t> RectBytes(RECT rect) {
    const auto bytes = EncodeWindowRect(rect);
    return {bytes.begin(), bytes.end()};
}

class WindowPositions : public WindowTest {
protected:
    // Both windows, with the camera found at start-up.
    void StartConnected() {
        // Only fast timing is set and no flash folder, since these tests never program.
        SelectEmulatedCamera("timing=fast");
        ASSERT_TRUE(Navigator().Create());
        // Without the programmer window the Pos Prog checks would have nothing to move.
        ASSERT_TRUE(Navigator().ProgrammerCreated());
    }
    POINT TopLeft(HWND window) {
        // GetWindowRect gives screen coordinates, the same ones the restore sets.
        const RECT rect = WindowRect(window);
        return {rect.left, rect.top};
    }
};

TEST_F(WindowPositions, RectanglesAreStoredAsFourLittleEndianEdges) {
    // Each edge becomes four bytes, lowest first: -8 is 0xFFFFFFF8, written F8 FF FF FF;
    // 0x01020304 is written 04 03 02 01; -1 is four FF bytes.
    EXPECT_EQ(RectBytes(RECT{-8, 20, 0x01020304, -1}),
              (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 20, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    const StoredValue stored{REG_BINARY, RectBytes(RECT{-8, 20, 300, 400})};
    // Decoding the encoder's own 16 bytes must give the same edges back, the negative left
    // included.
    ASSERT_TRUE(DecodeWindowRect(stored));
    EXPECT_EQ(*DecodeWindowRect(stored), (RECT{-8, 20, 300, 400}));
}

// SetUp deletes the test's key, so the restore finds no values and the programmer window goes to
// the default corner 100,20.
TEST_F(WindowPositions, WithoutTheKeyTheProgrammerWindowGoesTo100By20) {
    StartConnected();
    const HWND programmer = Programmer().Window();
    // Moved away first, so a window that was never touched cannot pass as restored.
    SetWindowPos(programmer, nullptr, 500, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Navigator().RestorePositions();
    EXPECT_EQ(TopLeft(programmer).x, 100);
    EXPECT_EQ(TopLeft(programmer).y, 20);
}

TEST_F(WindowPositions, SavesVisibilityAndBothRectangles) {
    StartConnected();
    ShowWindow(Navigator().Window(), SW_SHOW);
    SetWindowPos(Navigator().Window(), nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(Programmer().Window(), nullptr, 50, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Writes Visible, Pos Navi and Pos Prog under the test's own key.
    Navigator().SavePositions();

    struct Expected {
        const wchar_t* name;
        std::vector<uint8_t> bytes;
    };
    for (const Expected& e : {Expected{L"Visible", {0x10}},
                              Expected{L"Pos Navi", RectBytes(WindowRect(Navigator().Window()))},
                              Expected{L"Pos Prog", RectBytes(WindowRect(Programmer().Window()))}}) {
        // Names the value in any failure message from this iteration.
        SCOPED_TRACE(Narrow(e.name));
        const auto value = RegistryValue(e.name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(value->bytes, e.bytes);
    }
    // StoredRect decodes the bytes independently of DecodeWindowRect and checks them against the
    // corners 30,40 and 50,60 set above.
    EXPECT_EQ(StoredRect(*RegistryValue(L"Pos Navi")).left, 30);
    EXPECT_EQ(StoredRect(*RegistryValue(L"Pos Prog")).top, 60);
}

TEST_F(WindowPositions, WithoutAProgrammerWindowPosProgIsLeftAsItWas) {
    // Written before the start, so the save has an earlier value that it can keep.
    WriteRegistryValue(L"Pos Prog", REG_BINARY, RectBytes(RECT{1, 2, 3, 4}));
    // No camera is found, so the programmer window is never created.
    SelectEmulatedCamera("cameras=0");
    ASSERT_TRUE(Navigator().Create());
    ASSERT_FALSE(Navigator().ProgrammerCreated());
    Navigator().SavePositions();
    EXPECT_EQ(RegistryValue(L"Pos Prog")->bytes, RectBytes(RECT{1, 2, 3, 4}));
    // With no programmer window, Visible is saved as 0x00, while Pos Navi is still written in
    // full.
    EXPECT_EQ(RegistryValue(L"Visible")->bytes, std::vector<uint8_t>{0x00});
    EXPECT_EQ(RegistryValue(L"Pos Navi")->bytes.size(), 16u);
}

// One restore row: how Pos Navi is stored, the Visible bytes, and whether the navigator corner
// moves and the programmer window ends up shown.
struct RestoreCase {
    const char* name;
    DWORD navigatorType;
    std::vector<uint8_t> navigatorBytes;
    std::vector<uint8_t> visible;
    bool navigatorMoved;
    bool programmerShown;
};
void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }

class WindowPositionsRestore : public WindowPositions, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(WindowPositionsRestore, TakesTheCornersOfGoodValuesOnly) {
    const RestoreCase& c = GetParam();
    StartConnected();
    const RECT navigatorBefore = WindowRect(Navigator().Window());
    // Sizes before the restore, to show that only corners are taken.
    const RECT programmerBefore = WindowRect(Programmer().Window());
    // Stored rectangles of another size: dialogs without a sizing border take the corner only.
    WriteRegistryValue(L"Pos Navi", c.navigatorType, c.navigatorBytes);
    // A 5 by 5 rectangle at 70,80: the programmer window takes its corner and keeps its own
    // height.
    WriteRegistryValue(L"Pos Prog", REG_BINARY, RectBytes(RECT{70, 80, 75, 85}));
    WriteRegistryValue(L"Visible", REG_BINARY, c.visible);
    Navigator().RestorePositions();

    const RECT navigatorAfter = WindowRect(Navigator().Window());
    // 11,12 is the corner of kNavigatorAt11By12; a rejected value leaves the corner where it was.
    if (c.navigatorMoved) {
        EXPECT_EQ(navigatorAfter.left, 11);
        EXPECT_EQ(navigatorAfter.top, 12);
    } else {
        EXPECT_EQ(navigatorAfter.left, navigatorBefore.left);
        EXPECT_EQ(navigatorAfter.top, navigatorBefore.top);
    }
    EXPECT_EQ(navigatorAfter.right - navigatorAfter.left, navigatorBefore.right - navigatorBefore.left) << "size kept";
    const RECT programmerAfter = WindowRect(Programmer().Window());
    EXPECT_EQ(programmerAfter.left, 70);
    EXPECT_EQ(programmerAfter.top, 80);
    EXPECT_EQ(programmerAfter.bottom - programmerAfter.top, programmerBefore.bottom - programmerBefore.top)
        << "size kept";
    // Compared as bool, since IsWindowVisible returns a nonzero BOOL rather than exactly true.
    EXPECT_EQ(IsWindowVisible(Programmer().Window()) != 0, c.programmerShown);
}

const std::vector<uint8_t> kNavigatorAt11By12 = RectBytes(RECT{11, 12, 13, 14});

// Visible 0x10 shows the programmer window and 0x00 hides it. 0xEF, every bit but 0x10, also hides
// it, so only that bit counts. Fifteen bytes or REG_SZ get the navigator value rejected while Pos
// Prog still applies, and a two-byte Visible is ignored, leaving the window shown.
INSTANTIATE_TEST_SUITE_P(
    Values, WindowPositionsRestore,
    ::testing::Values(
        RestoreCase{"GoodValues", REG_BINARY, kNavigatorAt11By12, {0x10}, true, true},
        RestoreCase{"SavedAsHidden", REG_BINARY, kNavigatorAt11By12, {0x00}, true, false},
        RestoreCase{"OtherBitsDoNotShow", REG_BINARY, kNavigatorAt11By12, {0xEF}, true, false},
        RestoreCase{"FifteenBytes", REG_BINARY, std::vector<uint8_t>(kNavigatorAt11By12.begin(), kNavigatorAt11By12.end() - 1),
                    {0x10}, false, true},
        RestoreCase{"NotBinary", REG_SZ, kNavigatorAt11By12, {0x10}, false, true},
        RestoreCase{"VisibleOfTwoBytesIsIgnored", REG_BINARY, kNavigatorAt11By12, {0x00, 0x00}, true, true}),
    [](const ::testing::TestParamInfo<RestoreCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vrdmon::win32::test
