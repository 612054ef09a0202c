// The connection window through its visible states: library missing, no camera,
// "Connect" failing and then succeeding, a camera at start-up, and the ways it ends.
#include <QAbstractButton>
#include <QLabel>
#include <QWindow>
#include <algorithm>

#include "tests/programmer/library_binding/fake_library/fake_library_keeper.h"
#include "tests/programmer/qt/window_test_fixture.h"
#include "tests/support/beside_this_program.h"

namespace vrdmon::qt::test {
namespace {

using Shown = std::set<int>;
const Shown kLibraryMissingState{nav::kQuit, nav::kPleaseConnect, nav::kOnlyOneCamera, nav::kPressConnect};
const Shown kNotConnectedState{nav::kQuit, nav::kConnect, nav::kPleaseConnect, nav::kOnlyOneCamera, nav::kPressConnect};
const Shown kConnectedState{nav::kQuit, nav::kOnlyOneCamera, nav::kFoundAndConnected};

using NavigatorWindow = WindowTest;

// The stacking of top-level windows on an X server without a window manager: nothing
// keeps an owned window above its owner there; a window goes on top of the others when
// it is shown (mapped) or raised, and leaves the stack when it is hidden.
class BareServerStacking : public QObject {
public:
    BareServerStacking(QWidget& owner, QWidget& owned) : owner_(owner), owned_(owned) {
        for (QWidget* window : {&owner, &owned}) {
            window->installEventFilter(this);
            if (window->isVisible()) stack_.push_back(window);
        }
    }
    // After the events queued so far have run.
    bool OwnedOnTop() {
        QCoreApplication::processEvents();
        return !stack_.empty() && stack_.back() == &owned_ &&
               std::find(stack_.begin(), stack_.end(), &owner_) != stack_.end();
    }
    // The owned window's native window is transient for the owner's current one, which
    // tells a window manager to keep it above.
    bool OwnedTransientForOwner() const {
        return owned_.windowHandle() != nullptr && owner_.windowHandle() != nullptr &&
               owned_.windowHandle()->transientParent() == owner_.windowHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show || event->type() == QEvent::ZOrderChange || event->type() == QEvent::Hide) {
            stack_.erase(std::remove(stack_.begin(), stack_.end(), window), stack_.end());
            if (event->type() != QEvent::Hide) stack_.push_back(window);
        }
        return false;
    }

private:
    QWidget& owner_;
    QWidget& owned_;
    std::vector<QWidget*> stack_;  // bottom first
};

TEST_F(NavigatorWindow, WithTheLibraryMissingOnlyQuitAndTheInstructionsRemain) {
    SetInterfaceLibraryDirectory(FreshFolder("empty"));
    EXPECT_FALSE(Navigator().OnInitDialog());

    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "VRDMON");
    EXPECT_EQ(recorder.boxes[0].text,
              "Tz3_USB.dll not found!\n\nMake sure the VEQ USB Driver is installed\non your system!");
    EXPECT_EQ(recorder.boxes[0].owner, &Navigator());
    EXPECT_EQ(ShownControls(), kLibraryMissingState);
    EXPECT_FALSE(Navigator().WatcherRunning());
    EXPECT_FALSE(Navigator().ProgrammerCreated());
}

TEST_F(NavigatorWindow, WithoutACameraConnectShowsTheFailureAndStaysAvailable) {
    SelectEmulatedCamera("cameras=0");
    EXPECT_TRUE(Navigator().OnInitDialog());
    EXPECT_TRUE(recorder.boxes.empty()) << "no message at start-up";
    EXPECT_EQ(ShownControls(), kNotConnectedState);
    EXPECT_TRUE(Navigator().WatcherRunning());

    // The button reaches the logic (tested on its own in the engine); the window shows
    // the box it asks for, owned by the window.
    Navigator().ControlAs<QAbstractButton>(nav::kConnect)->click();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].owner, &Navigator());
    EXPECT_EQ(recorder.boxes[0].text,
              "Open USB Port failed!\n\nPlease check your USB connection\nbetween Camera and PC!");
    EXPECT_EQ(ShownControls(), kNotConnectedState);
}

// A scripted library whose camera is plugged in between two presses of "Connect".
class NavigatorLateCamera : public WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(keeper.Load()) << keeper.LastError();
        state = &keeper.State();
    }

    tz3test::FakeLibraryKeeper keeper;
    fake_library::State* state = nullptr;
};

TEST_F(NavigatorLateCamera, ConnectAfterAFailedStartCreatesTheProgrammerWindowOnceCaptionedProgrammer) {
    EXPECT_TRUE(Navigator().OnInitDialog());
    Navigator().show();
    EXPECT_EQ(ShownControls(), kNotConnectedState);
    Navigator().OnConnect();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_FALSE(Navigator().ProgrammerCreated());

    state->present[0] = 1;
    Navigator().OnConnect();
    EXPECT_EQ(recorder.boxes.size(), 1u);
    ASSERT_TRUE(Navigator().ProgrammerCreated());
    EXPECT_EQ(Programmer().windowTitle(), "Programmer");
    EXPECT_TRUE(Programmer().isVisible());
    EXPECT_EQ(Programmer().parentWidget(), &Navigator()) << "owned by the connection window";
    EXPECT_EQ(ShownControls(), kConnectedState);
    EXPECT_EQ(connection.connected, 1u);
    EXPECT_EQ(connection.state, 1u) << "the camera stays open after Connect";
    EXPECT_NE(Navigator().windowType(), Qt::Tool) << "only start-up and success drop the taskbar button";

    // A further successful Connect (only a script can press the hidden button) shows
    // the same window again without creating it anew.
    const int logLines = Programmer().Log()->count();
    Programmer().hide();
    Navigator().OnConnect();
    EXPECT_TRUE(Programmer().isVisible());
    EXPECT_EQ(Programmer().windowTitle(), "Programmer");
    EXPECT_EQ(Programmer().Log()->count(), logLines);
}

TEST_F(NavigatorWindow, ACameraAtStartOpensTheProgrammerWindowReadyToProgram) {
    SelectEmulatedCamera("1");
    EXPECT_TRUE(Navigator().OnInitDialog());
    EXPECT_TRUE(recorder.boxes.empty());
    EXPECT_EQ(ShownControls(), kConnectedState);
    EXPECT_EQ(Navigator().windowType(), Qt::Tool) << "no taskbar button";
    EXPECT_EQ(connection.connected, 1u);
    EXPECT_EQ(connection.state, 0u) << "closed again after the test open";

    ASSERT_TRUE(Navigator().ProgrammerCreated());
    CProgrammerDlg& programmer = Programmer();
    EXPECT_EQ(programmer.windowTitle(), "veq.zentrill usb firmware programmer FW 1.34");
    EXPECT_TRUE(programmer.isVisible());

    // Rows of the packet's slots, the USB Conf row as always, no load controls.
    for (int id : {1100, 1101, 1102, 1120, 1121, 1122, 1150, 1161}) {
        EXPECT_FALSE(programmer.Control(id)->isHidden()) << id;
        EXPECT_TRUE(programmer.Control(id)->isEnabled()) << id;
    }
    for (int id : {1342, 1343, 1007, 1156}) EXPECT_TRUE(programmer.Control(id)->isHidden()) << id;
    EXPECT_EQ(programmer.ControlAs<QLabel>(1100)->text(), "Main uC");
    EXPECT_EQ(programmer.ControlAs<QLabel>(1101)->text(), "FPGA");
    EXPECT_EQ(programmer.ControlAs<QLabel>(1102)->text(), "USB Conf");
    EXPECT_EQ(LogItems(), (QStringList{QString::fromUtf8("Orvik (M16C µP) - Version: 3.30 (Var.: 1) selected."),
                                       "Velpo (Spartan-3) - Version: 3.33 (Var.: 1) selected.", "",
                                       "Press Program button to update camera."}));
    EXPECT_EQ(LampColours(), (std::vector<QColor>{kGrey, kGrey, kGrey}));
}

TEST_F(NavigatorWindow, TheProgrammerWindowStaysAboveTheConnectionWindowWithoutAWindowManager) {
    SelectEmulatedCamera("1");
    // Created with the connection window, the programmer window is shown and the
    // connection window turned into a tool window (a new native window) before the
    // connection window itself is shown, as the program starts.
    Navigator().OnInitDialog();
    ASSERT_TRUE(Programmer().isVisible());
    BareServerStacking stacking(Navigator(), Programmer());
    Navigator().show();
    EXPECT_TRUE(stacking.OwnedOnTop()) << "shown at start-up";
    EXPECT_TRUE(stacking.OwnedTransientForOwner());

    Navigator().raise();
    EXPECT_TRUE(stacking.OwnedOnTop()) << "after the connection window was raised";
    Navigator().activateWindow();
    EXPECT_TRUE(stacking.OwnedOnTop()) << "after the connection window was activated";

    // Hidden by its close box and shown again by a successful "Connect".
    Programmer().close();
    Navigator().OnConnect();
    EXPECT_TRUE(stacking.OwnedOnTop()) << "after Connect";
    EXPECT_TRUE(stacking.OwnedTransientForOwner());
}

TEST_F(NavigatorWindow, QuitWithTheProgrammerWindowHiddenStoresItAsHidden) {
    SelectEmulatedCamera("1");
    Navigator().OnInitDialog();
    Navigator().show();
    Programmer().close();  // its close box hides it
    ASSERT_TRUE(Programmer().isHidden());

    Navigator().OnQuit();
    QSettings settings = SettingsSandbox::Positions();
    EXPECT_EQ(settings.value("Visible").toByteArray(), QByteArray(1, 0x00));
    EXPECT_EQ(settings.value("Pos Prog").toByteArray(), EncodeWindowRect(Programmer().frameGeometry()));
    EXPECT_EQ(settings.value("Pos Navi").toByteArray(), EncodeWindowRect(Navigator().frameGeometry()));
    EXPECT_FALSE(Navigator().WatcherRunning());
    EXPECT_EQ(connection.EntryPoints().Open_Cam, nullptr) << "the library is unbound";
    EXPECT_EQ(Navigator().result(), 0);
    EXPECT_TRUE(Navigator().isHidden());
}

TEST_F(NavigatorWindow, TheCloseRequestSavesThePositionsAndEndsTheWindow) {
    SelectEmulatedCamera("1");
    Navigator().OnInitDialog();
    Navigator().show();
    Navigator().close();
    EXPECT_FALSE(Navigator().WatcherRunning());
    EXPECT_TRUE(Navigator().isHidden());
    EXPECT_EQ(Navigator().result(), QDialog::Rejected);
    QSettings settings = SettingsSandbox::Positions();
    EXPECT_EQ(settings.value("Visible").toByteArray(), QByteArray(1, 0x10));
    EXPECT_EQ(settings.value("Pos Navi").toByteArray().size(), 16);
}

TEST_F(NavigatorWindow, EnterAndEscapeEndTheWindowWithoutSavingPositions) {
    SelectEmulatedCamera("cameras=0");
    struct Case {
        Qt::Key key;
        int result;
    };
    for (const Case& k : {Case{Qt::Key_Escape, QDialog::Rejected}, Case{Qt::Key_Return, QDialog::Accepted},
                          Case{Qt::Key_Enter, QDialog::Accepted}}) {
        SCOPED_TRACE(k.key);
        navigator.reset();
        Navigator().OnInitDialog();
        Navigator().show();
        // Sent to a button, as when it has the focus: Enter does not press it.
        QTest::keyClick(Navigator().Control(nav::kConnect), k.key);
        EXPECT_TRUE(Navigator().isHidden());
        EXPECT_EQ(Navigator().result(), k.result);
        EXPECT_FALSE(Navigator().WatcherRunning());
        EXPECT_TRUE(recorder.boxes.empty()) << "Connect was not pressed";
        EXPECT_TRUE(SettingsSandbox::Positions().allKeys().isEmpty());
    }
}

}  // namespace
}  // namespace vrdmon::qt::test
