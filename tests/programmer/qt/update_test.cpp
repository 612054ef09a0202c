// A whole update through the windows against the emulated camera: "Program" in the
// programmer window, the lamps at the end, and the connection window's success state.
#include <QAbstractButton>
#include <chrono>
#include <csignal>
#include <thread>

#include "programmer/engine/update_history.h"
#include "programmer/qt/user_stop_watch.h"
#include "tests/programmer/engine/update_expectations.h"
#include "tests/programmer/qt/window_test_fixture.h"

namespace vrdmon::qt::test {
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

// A request to stop (SIGTERM, as a session's end sends it) while the update writes stops
// it between two telegrams and records it as interrupted; the program then ends as
// "Quit" ends it, with the request's exit status.
TEST_F(WindowsDuringUpdate, AStopRequestEndsTheUpdateBetweenTelegramsAndThenTheProgram) {
    const auto folder = FreshFolder("stop");
    const std::string trace = (folder / "trace.txt").string();
    // Each block written answers late: the update is still writing when the request comes.
    StartWithCamera(",trace=" + trace + ",fault=1103@*:slow=20");
    UpdateHistoryFile history(folder / "history.jsonl", "vrdmon", "test");
    ScopedUpdateRecorder recording(history);
    bool ended = false;
    UserStopWatch watch(
        Navigator(), Programmer().Logic(), [&] { return Programmer().CommandRunning(); }, [&] { ended = true; });
    EXPECT_EQ(watch.ExitStatus(), 0);

    std::thread requester([&] {
        const auto writing = [&] {
            const auto lines = vrdmon::test::ReadLines(trace);
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.substr(2, 4) == "1103"; });
        };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!writing() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::raise(SIGTERM);
    });
    PressProgram();  // returns when the update has stopped
    requester.join();

    EXPECT_EQ(LogItems().filter("Stopped at the user's request: program ").size(), 1)
        << LogItems().join("\n").toStdString();
    EXPECT_FALSE(LogItems().contains("Programming Firmware successful."));
    const HistoryReading recorded = ReadUpdateHistory(folder / "history.jsonl");
    ASSERT_EQ(recorded.entries.size(), 1u);
    ASSERT_TRUE(recorded.entries[0].end.has_value()) << "the update has its end line";
    EXPECT_EQ((*recorded.entries[0].end)["result"], "interrupted") << *recorded.entries[0].end;
    EXPECT_FALSE(ended) << "not inside the update";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000)) << "the program did not end after the update";
    EXPECT_EQ(watch.ExitStatus(), 143);
}

TEST_F(WindowsDuringUpdate, AStopRequestWithNothingRunningEndsTheProgramAtOnce) {
    StartWithCamera();
    bool ended = false;
    UserStopWatch watch(
        Navigator(), Programmer().Logic(), [&] { return Programmer().CommandRunning(); }, [&] { ended = true; });
    std::raise(SIGHUP);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    EXPECT_EQ(watch.ExitStatus(), 129);
}

}  // namespace
}  // namespace vrdmon::qt::test
