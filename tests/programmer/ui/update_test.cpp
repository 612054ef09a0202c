// A whole update through the windows against the emulated camera: "Program" in the
// programmer window, the lamps at the end, and the connection window's success state.
#include <QAbstractButton>

#include "tests/programmer/ui/window_test_fixture.h"

namespace vrdmon::ui::test {
namespace {

class WindowsDuringUpdate : public WindowTest {
protected:
    // `extra`: further TZ3_USB_SIM items, each with a leading comma.
    void StartWithCamera(const std::string& extra = "") {
        SelectEmulatedCamera("timing=fast,flash=" + FreshFolder("flash").string() + extra);
        ASSERT_TRUE(Navigator().OnInitDialog());
        Navigator().show();
        ASSERT_TRUE(Navigator().ProgrammerCreated());
        ASSERT_TRUE(Programmer().isVisible());
    }
    void PressProgram() { Programmer().ControlAs<QAbstractButton>(control_id::kProgram)->click(); }
    bool UpdateSucceededShown() { return !Navigator().Control(nav::kUpdateSucceeded)->isHidden(); }
};

TEST_F(WindowsDuringUpdate, ASuccessfulUpdateTurnsTheLampsGreenAndTheConnectionWindowAsksToQuit) {
    StartWithCamera();
    PressProgram();  // returns when the update has ended

    EXPECT_EQ(LogItems().mid(LogItems().size() - 2), (QStringList{"", "Programming Firmware successful."}));
    EXPECT_EQ(LampColours(), (std::vector<QColor>{kGreen, kGreen, kGreen}));
    EXPECT_TRUE(Programmer().Control(control_id::kProgram)->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdateSucceededShown(); }, 10000)) << "the watcher saw the success";
    EXPECT_EQ(ShownControls(), (std::set<int>{nav::kQuit, nav::kUpdateSucceeded}));
    EXPECT_TRUE(Programmer().isHidden());
    EXPECT_TRUE(Navigator().isVisible());
    EXPECT_EQ(Navigator().windowType(), Qt::Tool);
    EXPECT_EQ(Programmer().UpdateSucceeded().load(), 0u) << "the watcher takes the flag back";
    EXPECT_EQ(SettingsSandbox::Positions().value("Visible").toByteArray(), QByteArray(1, 0x10))
        << "saved while the programmer window was still shown";

    // Shown again, the window still has its green lamps.
    Programmer().show();
    EXPECT_EQ(LampColours(), (std::vector<QColor>{kGreen, kGreen, kGreen}));
}

TEST_F(WindowsDuringUpdate, AFailedFpgaBlockTurnsItsLampRedAndLeavesTheOthersGrey) {
    StartWithCamera(",fault=1103@5:error=0x80031058");
    PressProgram();

    EXPECT_TRUE(LogItems().contains("Programming Velpo failed!"));
    EXPECT_FALSE(LogItems().contains("Programming Firmware successful."));
    EXPECT_EQ(LampColours(), (std::vector<QColor>{kGrey, kRed, kGrey}));
    EXPECT_TRUE(Programmer().Control(control_id::kProgram)->isEnabled()) << "the operator may try again";
    EXPECT_EQ(Programmer().UpdateSucceeded().load(), 0u);
    EXPECT_FALSE(UpdateSucceededShown());
    EXPECT_TRUE(Programmer().isVisible());
}

TEST_F(WindowsDuringUpdate, ACommandPostedDuringTheUpdateRunsAfterIt) {
    StartWithCamera();
    QMetaObject::invokeMethod(&Programmer(), "OnCommand", Qt::QueuedConnection,
                              Q_ARG(int, control_id::kReadHardwareVersions));
    PressProgram();  // its log writes and waits let queued events through

    ASSERT_EQ(LogItems().last(), "Programming Firmware successful.");
    EXPECT_FALSE(LogItems().contains("Reading hardware versions successful."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogItems().last() == "Reading hardware versions successful."; }, 10000));
}

}  // namespace
}  // namespace vrdmon::ui::test
