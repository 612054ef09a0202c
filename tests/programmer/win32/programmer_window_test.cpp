// The two windows as their templates lay them out, and the programmer window as it
// opens ready to program, loads a packet file, and hides by its close box.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "programmer/engine/dialog_template.h"
#include "programmer/firmware/embedded_packet.h"
#include "programmer/win32/open_file_dialog.h"
#include "tests/programmer/win32/window_test_fixture.h"

namespace vrdmon::win32 {
namespace test {
namespace {

// The window class the dialog manager makes for each kind of control of a layout.
const wchar_t* ClassOf(ControlKind kind) {
    // Push buttons and group boxes share the "Button" class. Both static-text kinds share
    // "Static".
    switch (kind) {
        case ControlKind::kPushButton:
        case ControlKind::kGroupBox:
            return L"Button";
        case ControlKind::kStaticText:
        case ControlKind::kStaticTextVCentred:
            return L"Static";
        case ControlKind::kProgressBar:
            return L"msctls_progress32";
        case ControlKind::kListBox:
            return L"ListBox";
        case ControlKind::kEditField:
            return L"Edit";
    }
    // A kind outside the switch yields an empty name, which no created control's class name
    // matches.
    return L"";
}

// Each control lies where the layout (the tables read from the resource script) puts
// it, in the dialog units of its window, with its class and its text, unless `texts`
// names the text the window shows instead. The connection window has turned into a tool
// window, whose lower caption leaves it more client height in the same frame.
void ExpectLayout(HWND dialog, const DialogTemplate& layout, bool wholeClient,
                  const std::map<int, std::wstring>& texts = {}) {
    // The template size is in dialog units. MapDialogRect turns it into pixels with the dialog's
    // own font.
    RECT client{0, 0, layout.cx, layout.cy};
    MapDialogRect(dialog, &client);
    RECT actualClient{};
    GetClientRect(dialog, &actualClient);
    EXPECT_EQ(actualClient.right, client.right) << "client width";
    // The client height is compared only when asked for. The connection window passes false,
    // because it has become a tool window.
    if (wholeClient) {
        EXPECT_EQ(actualClient.bottom, client.bottom) << "client height";
    }
    EXPECT_EQ(WindowText(dialog), Widen(layout.caption));
    for (const ControlTemplate& c : layout.controls) {
        // Entries without an id cannot be fetched with GetDlgItem, so they are skipped.
        if (c.id == kNoControlId) continue;
        SCOPED_TRACE(c.id);
        HWND control = GetDlgItem(dialog, c.id);
        // This ASSERT returns from ExpectLayout, so the controls after a missing one go unchecked.
        ASSERT_NE(control, nullptr);
        // Position and size are converted each on its own, as the dialog creates its controls.
        RECT pixels{c.x, c.y, c.cx, c.cy};
        MapDialogRect(dialog, &pixels);
        // MapDialogRect treated cx and cy as right and bottom, which yields the pixel width and
        // height. They are added to the converted corner rather than converting the far corner
        // itself, whose rounding could differ.
        const RECT expected{pixels.left, pixels.top, pixels.left + pixels.right, pixels.top + pixels.bottom};
        RECT actual = WindowRect(control);
        // The window rectangle is in screen coordinates. Mapping both corners from the desktop
        // turns them into the dialog's client coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual, expected);
        wchar_t className[64] = {};
        GetClassNameW(control, className, 64);
        // Window class names are case-insensitive in Windows, so the comparison ignores case.
        EXPECT_EQ(_wcsicmp(className, ClassOf(c.kind)), 0) << Narrow(className);
        const auto shows = texts.find(c.id);
        // A text listed in `texts` replaces the template text for that control.
        EXPECT_EQ(WindowText(control), shows != texts.end() ? shows->second : Widen(c.text));
    }
}

using ProgrammerWindow = WindowTest;

TEST_F(ProgrammerWindow, BothWindowsLieAsTheirTemplatesSay) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    // False, because the connection window has become a tool window, whose client height differs
    // from its template.
    ExpectLayout(Navigator().Window(), kNavigatorTemplate, false);
    // The slot labels already show the slot names here.
    ExpectLayout(Programmer().Window(), kProgrammerTemplate, true,
                 {{1100, L"Main uC"}, {1101, L"FPGA"}, {1102, L"USB Conf"}});

    const LONG_PTR logStyle = GetWindowLongPtrW(Programmer().Control(control_id::kLog), GWL_STYLE);
    // LBS_NOINTEGRALHEIGHT keeps the log's height exactly as laid out, not trimmed to whole lines.
    EXPECT_NE(logStyle & LBS_NOINTEGRALHEIGHT, 0);
    EXPECT_EQ(logStyle & LBS_SORT, 0) << "lines stay in the order written";
    for (HWND window : {Navigator().Window(), Programmer().Window()}) {
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        // Both windows have a caption, a system menu and the popup style, but no minimise or
        // maximise box and no sizing frame.
        EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), WS_CAPTION | WS_SYSMENU | WS_POPUP);
        EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    }
    EXPECT_NE(GetWindowLongPtrW(Programmer().Window(), GWL_EXSTYLE) & WS_EX_APPWINDOW, 0) << "its own taskbar button";
}

TEST_F(ProgrammerWindow, OpensReadyToProgramWithTheEmbeddedPacket) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    CProgrammerDlg& programmer = Programmer();
    EXPECT_EQ(WindowText(programmer.Window()), L"veq.zentrill usb firmware programmer FW 1.34");
    EXPECT_TRUE(IsWindowVisible(programmer.Window()));
    EXPECT_EQ(GetWindow(programmer.Window(), GW_OWNER), Navigator().Window());

    // 1100 to 1102 are the slot labels and 1120 to 1122 are the slot bars, both named in the
    // checks above and below.
    for (int id : {1100, 1101, 1102, 1120, 1121, 1122, 1150, 1161}) {
        EXPECT_TRUE(IsShown(programmer.Control(id))) << id;
        EXPECT_TRUE(IsWindowEnabled(programmer.Control(id))) << id;
    }
    // These four are shown only when the built-in packet is unusable, as the
    // ProgrammerWithoutPacket test shows. There, 1156 is the Load button.
    for (int id : {1342, 1343, 1007, 1156}) EXPECT_FALSE(IsShown(programmer.Control(id))) << id;
    EXPECT_EQ(LogItems(), (std::vector<std::wstring>{L"Orvik (M16C \u00b5P) - Version: 3.30 (Var.: 1) selected.",
                                                     L"Velpo (Spartan-3) - Version: 3.33 (Var.: 1) selected.", L"",
                                                     L"Press Program button to update camera."}));
    EXPECT_EQ(LampColours(), (std::vector<COLORREF>{kGrey, kGrey, kGrey}));
    for (int slot = 0; slot < 3; ++slot) {
        const HWND bar = programmer.Control(1120 + slot);
        // PBM_GETRANGE with FALSE returns the upper limit, so 100 means a range up to 100,
        // starting at position 0.
        EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100) << slot;
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0) << slot;
    }
}

TEST_F(ProgrammerWindow, TheLogScrollsBothWaysAsFarAsItsLinesReach) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    const HWND log = Programmer().Control(control_id::kLog);
    RECT client{};
    GetClientRect(log, &client);
    // Before any long line, the horizontal extent is positive but narrower than the list box.
    const auto narrowExtent = SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(narrowExtent, 0);
    EXPECT_LT(narrowExtent, client.right);

    // An error report is longer than the list box is wide; many lines are taller.
    TextBoxPrint(Programmer().Logic().messageLog, "\n%s\n", std::string(150, 'x').c_str());
    // Twenty more lines make the list taller than the box, so it must scroll.
    for (int line = 0; line < 20; ++line) TextBoxPrint(Programmer().Logic().messageLog, "line %d\n", line);
    const auto wideExtent = SendMessageW(log, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(wideExtent, client.right);
    const LONG_PTR style = GetWindowLongPtrW(log, GWL_STYLE);
    EXPECT_NE(style & WS_HSCROLL, 0) << "horizontal scroll bar";
    EXPECT_NE(style & WS_VSCROLL, 0) << "vertical scroll bar";
    EXPECT_EQ(LogItems().back(), L"line 19");
    const auto top = SendMessageW(log, LB_GETTOPINDEX, 0, 0);
    // A top index above 0 means the list has scrolled to keep the newest line in view.
    EXPECT_GT(top, 0) << "the newest line is in view";
}

TEST_F(ProgrammerWindow, TheCloseBoxHidesTheWindowWhichKeepsItsLogAndLamps) {
    // The same fault setting as the failed-update test, which turns only the middle lamp red.
    SelectEmulatedCamera("timing=fast,fault=1103@5:error=0x80031058,flash=" + FreshFolder("flash").string());
    ASSERT_TRUE(Navigator().Create());
    Press(Programmer().Window(), control_id::kProgram);
    // A copy of the log, to compare after every hide and show.
    const auto log = LogItems();
    ASSERT_EQ(LampColours(), (std::vector<COLORREF>{kGrey, kRed, kGrey}));

    SendMessageW(Programmer().Window(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(Programmer().Window()));
    EXPECT_TRUE(IsWindow(Programmer().Window())) << "hidden, not destroyed";
    ShowWindow(Programmer().Window(), SW_SHOW);
    EXPECT_EQ(LogItems(), log);
    EXPECT_EQ(LampColours(), (std::vector<COLORREF>{kGrey, kRed, kGrey}));

    // Button command 1166, Enter and Escape hide it as well.
    for (int command : {control_id::kHide, IDOK, IDCANCEL}) {
        SCOPED_TRACE(command);
        // The window is shown again first, so each command's hiding is observed on its own.
        ShowWindow(Programmer().Window(), SW_SHOW);
        Press(Programmer().Window(), command);
        EXPECT_FALSE(IsWindowVisible(Programmer().Window()));
        // An empty Result means the connection window has not ended.
        EXPECT_FALSE(Navigator().Result().has_value()) << "the connection window goes on";
    }
    EXPECT_EQ(LogItems(), log);
}

// A programmer window whose built-in packet is damaged, so that "Load" stays offered.
class ProgrammerWithoutPacket : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A copy of the built-in packet with its first byte inverted, so the window starts without
        // a usable packet.
        damaged.assign(EmbeddedUpdatePacket().begin(), EmbeddedUpdatePacket().end());
        damaged[0] ^= 0xFF;  // the magic
        navigator = std::make_unique<CNavigatorDlg>(store, connection, std::span<const uint8_t>(damaged));
        // Replaces the file chooser with one that records its owner and filter and returns
        // `chosen`. The previous chooser is kept so that TearDown can put it back.
        previousChooser = SetOpenFileFunction([this](HWND owner, const std::wstring& filter) {
            chooserOwner = owner;
            chooserFilter = filter;
            return chosen;
        });
    }
    void TearDown() override {
        // Puts the previous chooser back, so later tests get their own.
        SetOpenFileFunction(std::move(previousChooser));
        WindowTest::TearDown();
    }

    std::vector<uint8_t> damaged;
    OpenFileFunction previousChooser;
    // Empty means the chooser was cancelled, as on the first Load press below.
    std::optional<std::wstring> chosen;
    HWND chooserOwner = nullptr;
    std::wstring chooserFilter;
};

TEST_F(ProgrammerWithoutPacket, LoadOffersThePacketFilesAndShowsTheRowsOfTheLoadedPacket) {
    SelectEmulatedCamera("timing=fast");
    ASSERT_TRUE(Navigator().Create());
    CProgrammerDlg& programmer = Programmer();
    // Without a packet, the Load-related controls are shown and the rows for the first two slots
    // are hidden.
    for (int id : {1342, 1343, 1007, 1156}) EXPECT_TRUE(IsShown(programmer.Control(id))) << id;
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_FALSE(IsShown(programmer.Control(id))) << id;

    // Cancelled: nothing changes.
    Press(programmer.Window(), control_id::kLoad);
    EXPECT_EQ(chooserOwner, programmer.Window());
    // Descriptions and patterns are separated by NULs. std::size counts the literal's terminating
    // NUL too, so the string holds both closing NULs.
    static constexpr wchar_t kFilter[] = L"TZ3 Configuration Files (*.tz3)\0*.tz3\0All Files (*.*)\0*.*\0";
    EXPECT_EQ(chooserFilter, std::wstring(kFilter, std::size(kFilter))) << "closed by two NULs";
    EXPECT_EQ(WindowText(programmer.Control(control_id::kPacketName)), L"");
    EXPECT_FALSE(IsShown(programmer.Control(1100)));

    const auto file = FreshFolder("packet") / "update.tz3";
    // Writes the intact built-in packet as the file that Load will choose.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(EmbeddedUpdatePacket().data()),
               static_cast<std::streamsize>(EmbeddedUpdatePacket().size()));
    chosen = file.wstring();
    Press(programmer.Window(), control_id::kLoad);
    // The packet name shows the full path of the loaded file.
    EXPECT_EQ(WindowText(programmer.Control(control_id::kPacketName)), file.wstring());
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_TRUE(IsShown(programmer.Control(id))) << id;
    // The control 1342, shown before the load, is hidden once a packet is loaded.
    EXPECT_FALSE(IsShown(programmer.Control(1342)));
    EXPECT_TRUE(IsShown(programmer.Control(1156))) << "Load stays available after a packet file";
}

// A packet file that cannot be used, loaded and then programmed: the update is refused
// before the camera is written, with red lamps, and never reported as a success.
struct UnusablePacket {
    const char* name;
    // Makes the file to load in `folder` and returns its path.
    std::filesystem::path (*make)(const std::filesystem::path& folder);
    // A fragment that some log line must contain, naming the reason for the refusal.
    std::wstring logContains;
};
void PrintTo(const UnusablePacket& c, std::ostream* out) { *out << c.name; }

class ProgrammerLoadsUnusablePacket : public ProgrammerWithoutPacket,
                                      public ::testing::WithParamInterface<UnusablePacket> {};

TEST_P(ProgrammerLoadsUnusablePacket, ProgramRefusesTheUpdateWithRedLamps) {
    const UnusablePacket& c = GetParam();
    SelectEmulatedCamera("timing=fast,flash=" + FreshFolder("flash").string());
    ASSERT_TRUE(Navigator().Create());
    CProgrammerDlg& programmer = Programmer();
    chosen = c.make(FreshFolder("packet")).wstring();
    Press(programmer.Window(), control_id::kLoad);
    Press(programmer.Window(), control_id::kProgram);

    const auto items = LogItems();
    // True when any log line contains `part`.
    const auto has = [&](const std::wstring& part) {
        return std::any_of(items.begin(), items.end(),
                           [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
    };
    // On failure, the last log line is printed to show where the log ended.
    EXPECT_TRUE(has(L"Update refused: the update packet cannot be used: ")) << Narrow(items.back());
    EXPECT_TRUE(has(c.logContains)) << Narrow(items.back());
    EXPECT_TRUE(has(L"Nothing was written to the camera."));
    EXPECT_FALSE(has(L"Programming Firmware successful."));
    const auto lamps = LampColours();
    // At least one lamp is red and none is green.
    EXPECT_NE(std::find(lamps.begin(), lamps.end(), kRed), lamps.end());
    EXPECT_EQ(std::find(lamps.begin(), lamps.end(), kGreen), lamps.end());
    EXPECT_EQ(programmer.UpdateSucceeded().load(), 0u);
}

std::filesystem::path WriteDamagedPacket(const std::filesystem::path& folder) {
    std::vector<uint8_t> bytes(EmbeddedUpdatePacket().begin(), EmbeddedUpdatePacket().end());
    // Flips a byte in the middle of the packet. Its row expects the log to mention the sum.
    bytes[bytes.size() / 2] ^= 0x5A;  // inside an image: the closing sum no longer matches
    const auto file = folder / "damaged.tz3";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}
std::filesystem::path MakeFolder(const std::filesystem::path& folder) {
    // A folder named like a packet file, which cannot be read as one.
    const auto inner = folder / "folder.tz3";
    std::filesystem::create_directories(inner);
    return inner;
}
// The path is never created, so reading it fails.
std::filesystem::path MissingFile(const std::filesystem::path& folder) { return folder / "gone.tz3"; }

INSTANTIATE_TEST_SUITE_P(Files, ProgrammerLoadsUnusablePacket,
                         ::testing::Values(UnusablePacket{"Damaged", WriteDamagedPacket, L"sum"},
                                           UnusablePacket{"Folder", MakeFolder, L"cannot be read"},
                                           UnusablePacket{"Missing", MissingFile, L"cannot be read"}),
                         [](const ::testing::TestParamInfo<UnusablePacket>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace vrdmon::win32
