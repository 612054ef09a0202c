// The programmer window on its own: a failed embedded packet and "Load", the lamps,
// the close box, and a posted hardware-version command without a camera.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <fstream>

#include "programmer/firmware/embedded_packet.h"
#include "tests/programmer/qt/window_test_fixture.h"

namespace vrdmon::qt::test {
namespace {

// Fixture for a programmer window built alone, with no owner and no connection window. Overriding
// Programmer() makes the shared helpers LogItems() and LampColours() read this window.
class ProgrammerWindow : public WindowTest {
protected:
    // A programmer window without a connection window and without a camera.
    CProgrammerDlg& Create(std::optional<std::span<const uint8_t>> packet = std::nullopt) {
        window = std::make_unique<CProgrammerDlg>(nullptr, connection, packet);
        // Create reports success as 1. EXPECT rather than ASSERT lets the caller still get the
        // window back.
        EXPECT_EQ(window->Create("Programmer", nullptr), 1);
        window->show();
        return *window;
    }
    void TearDown() override {
        // Destroys the window before the base fixture's own TearDown, so it never outlives what
        // WindowTest tears down.
        window.reset();
        WindowTest::TearDown();
    }
    CProgrammerDlg& Programmer() override { return *window; }
    // isHidden() is true only for an explicit hide, so this checks the control regardless of
    // whether the window is on screen; it also requires the control to be enabled.
    bool Shown(int id) const { return !window->Control(id)->isHidden() && window->Control(id)->isEnabled(); }

    std::unique_ptr<CProgrammerDlg> window;
};

TEST_F(ProgrammerWindow, ABrokenEmbeddedPacketLeavesLoadAndAPacketFileShowsItsRows) {
    std::vector<uint8_t> broken(EmbeddedUpdatePacket().begin(), EmbeddedUpdatePacket().end());
    // Only the first byte changes, so the rejection comes from the packet's magic and not from its
    // length.
    broken[0] = 'X';  // wrong magic
    CProgrammerDlg& programmer = Create(broken);

    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "Backup File corrupted.");
    EXPECT_EQ(recorder.boxes[0].text, "Error:");
    EXPECT_EQ(recorder.boxes[0].icon, MessageBoxIcon::kWarning);
    EXPECT_EQ(recorder.boxes[0].owner, &programmer);
    // The rows for slots 0 and 1 stay hidden, while the USB Conf row (1102, 1122) and the load
    // controls are offered.
    for (int id : {1100, 1101, 1120, 1121}) EXPECT_TRUE(programmer.Control(id)->isHidden()) << id;
    for (int id : {1342, 1343, 1007, 1156, 1102, 1122}) EXPECT_TRUE(Shown(id)) << id;
    EXPECT_TRUE(LogItems().isEmpty());

    // A cancelled dialog changes nothing but shows the fields again.
    QString offeredFilter;
    std::optional<QString> choice;
    // Replaces the file dialog: an empty `choice` acts as Cancel. The captured `previous` is
    // restored after the second call so later tests get the real dialog.
    const OpenFileFunction previous = SetOpenFileFunction([&](QWidget*, const QString& filter) {
        offeredFilter = filter;
        return choice;
    });
    // Proves the field shows only the chosen file: typed text is discarded even when the dialog is
    // cancelled.
    programmer.ControlAs<QLineEdit>(1007)->setText("typed, never taken");
    programmer.ControlAs<QAbstractButton>(1156)->click();
    EXPECT_EQ(offeredFilter, "TZ3 Configuration Files (*.tz3);;All Files (*)");
    EXPECT_EQ(programmer.ControlAs<QLineEdit>(1007)->text(), "");
    EXPECT_TRUE(programmer.Control(1100)->isHidden());

    const auto packetFile = FreshFolder("packet") / "update.tz3";
    {
        std::ofstream out(packetFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(EmbeddedUpdatePacket().data()),
                  static_cast<std::streamsize>(EmbeddedUpdatePacket().size()));
    }
    choice = QString::fromStdString(packetFile.string());
    // The command id of the Load button takes the same path as its click above, now with a file
    // chosen.
    programmer.OnCommand(1156);
    SetOpenFileFunction(previous);

    EXPECT_EQ(programmer.ControlAs<QLineEdit>(1007)->text(), *choice);
    EXPECT_EQ(programmer.Logic().packetName, packetFile.string());
    for (int id : {1100, 1101, 1120, 1121, 1102, 1122}) EXPECT_TRUE(Shown(id)) << id;
    EXPECT_TRUE(programmer.Control(1342)->isHidden());
    for (int id : {1343, 1007, 1156}) EXPECT_TRUE(Shown(id)) << id << ": Load stays available after a file";
    EXPECT_EQ(LogItems(), (QStringList{QString::fromUtf8("Orvik (M16C µP) - Version: 3.30 (Var.: 1) selected."),
                                    "Velpo (Spartan-3) - Version: 3.33 (Var.: 1) selected."}));
    // Loading a valid file adds no message box; the only one is still the start-up warning.
    EXPECT_EQ(recorder.boxes.size(), 1u);
}

TEST_F(ProgrammerWindow, EachSlotStatePaintsItsLampAndBusyShowsTheBar) {
    CProgrammerDlg& programmer = Create();
    ProgrammerView& view = programmer;
    // Per the checks below, state 2 paints slot 0 green, 0x8000 paints slot 1 red, and 1 (busy,
    // bar at position 0) matches none of the three lamp colours.
    programmer.Logic().SetSlotState(0, 2);
    programmer.Logic().SetSlotState(1, 0x8000);
    programmer.Logic().SetSlotState(2, 1);
    view.SetProgressPosition(2, 0);
    const std::vector<QColor> lamps = LampColours();
    EXPECT_EQ(lamps[0], kGreen);
    EXPECT_EQ(lamps[1], kRed);
    for (const QColor& lamp : {kGrey, kGreen, kRed}) EXPECT_NE(lamps[2], lamp) << "a busy slot shows its bar";

    // The close box hides the window; shown again it has kept its log and lamps.
    const QStringList items = LogItems();
    programmer.close();
    EXPECT_TRUE(programmer.isHidden());
    programmer.show();
    EXPECT_EQ(LogItems(), items);
    EXPECT_EQ(LampColours(), lamps);

    // Command 1166 hides the window just as the close box does.
    programmer.OnCommand(1166);
    EXPECT_TRUE(programmer.isHidden());
}

TEST_F(ProgrammerWindow, APostedReadOfHardwareVersionsWithoutACameraOnlyLogsTheError) {
    CProgrammerDlg& programmer = Create();
    const QStringList before = LogItems();
    const std::vector<QColor> lamps = LampColours();

    // Queued, so the command runs from the event loop that qWaitFor spins for up to 5 s, not
    // inside this call.
    QMetaObject::invokeMethod(&programmer, "OnCommand", Qt::QueuedConnection, Q_ARG(int, 1158));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogItems().size() > before.size(); }, 5000));

    const QStringList after = LogItems();
    EXPECT_EQ(after.mid(0, before.size()), before);
    // The report's leading "\n" ends the open line "Press Program button to update camera.".
    EXPECT_EQ(after.mid(before.size()),
              QStringList{"Error programming device Main uC: Application error a0114007 at device 'Programmer': "
                          "The called module is not initialized."});
    // With no camera the failed read leaves the version fields and all three slot states at zero.
    EXPECT_EQ(programmer.Logic().hwVersionNumber, 0u);
    EXPECT_EQ(programmer.Logic().hwVersionWord, 0u);
    EXPECT_EQ(programmer.Logic().slotState, (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(LampColours(), lamps);
    EXPECT_TRUE(recorder.boxes.empty());
}

}  // namespace
}  // namespace vrdmon::qt::test
