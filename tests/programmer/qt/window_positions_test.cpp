// Saving and restoring the two windows' positions in the per-user settings.
#include <gtest/gtest.h>

#include <QDialog>

#include "programmer/qt/window_positions.h"
#include "tests/programmer/qt/qt_test_support.h"

namespace vrdmon::qt::test {
namespace {

class WindowPositionsTest : public ::testing::Test {
protected:
    WindowPositionsTest() : programmer(&navigator) {
        for (QDialog* window : {&navigator, &programmer}) window->setFixedSize(300, 120);
        // The corners (500, 400) and (600, 450) are where the restore cases expect a window to
        // stay when its saved rectangle is rejected.
        navigator.move(500, 400);
        programmer.move(600, 450);
    }

    // Declared before both dialogs, so the sandbox is in place before any window exists.
    SettingsSandbox sandbox;
    QDialog navigator;
    // Declared after the navigator, so the constructor above can pass the navigator as its parent
    // once the navigator exists.
    QDialog programmer;  // owned by the navigator, as in the program
};

// With no stored values only the programmer window moves, to (100, 20), and the navigator keeps
// its start corner.
TEST_F(WindowPositionsTest, WithoutSavedValuesTheProgrammerWindowGoesTo100By20) {
    RestorePositions(&navigator, &programmer);
    EXPECT_EQ(programmer.pos(), QPoint(100, 20));
    EXPECT_EQ(navigator.pos(), QPoint(500, 400));
}

// With both windows shown, "Visible" is the single byte 0x10, and each window's frame rectangle is
// stored as EncodeWindowRect encodes it.
TEST_F(WindowPositionsTest, SavesVisibilityAndBothRectangles) {
    navigator.show();
    programmer.show();
    SavePositions(&navigator, &programmer);
    QSettings settings = SettingsSandbox::Positions();
    EXPECT_EQ(settings.value("Visible").toByteArray(), QByteArray(1, 0x10));
    EXPECT_EQ(settings.value("Pos Navi").toByteArray(), EncodeWindowRect(navigator.frameGeometry()));
    EXPECT_EQ(settings.value("Pos Prog").toByteArray(), EncodeWindowRect(programmer.frameGeometry()));
}

// Saving shows a hidden programmer window so that its frame rectangle can be stored, but "Visible"
// still records 0x00.
TEST_F(WindowPositionsTest, AHiddenProgrammerWindowIsSavedAsHiddenAndShownForItsRectangle) {
    navigator.show();
    SavePositions(&navigator, &programmer);
    EXPECT_EQ(SettingsSandbox::Positions().value("Visible").toByteArray(), QByteArray(1, 0x00));
    EXPECT_TRUE(programmer.isVisible());
    EXPECT_EQ(SettingsSandbox::Positions().value("Pos Prog").toByteArray(), EncodeWindowRect(programmer.frameGeometry()));
}

// With a null programmer window, "Visible" becomes 0x00 and the "Pos Prog" value written
// beforehand stays untouched.
TEST_F(WindowPositionsTest, WithoutAProgrammerWindowPosProgIsLeftAsItWas) {
    SettingsSandbox::Positions().setValue("Pos Prog", EncodeWindowRect(QRect(7, 8, 9, 10)));
    navigator.show();
    SavePositions(&navigator, nullptr);
    QSettings settings = SettingsSandbox::Positions();
    EXPECT_EQ(settings.value("Visible").toByteArray(), QByteArray(1, 0x00));
    EXPECT_EQ(settings.value("Pos Prog").toByteArray(), EncodeWindowRect(QRect(7, 8, 9, 10)));
}

// Each case writes all three values, moves the windows back to their start corners, and restores.
// A "Pos" value that is not a 16-byte array leaves that window where it was. A one-byte "Visible"
// hides the programmer window unless it is 0x10, while a "Visible" of the wrong size or kind
// leaves the window as it was.
TEST_F(WindowPositionsTest, RestoresTheSavedCornersAndIgnoresValuesOfTheWrongSizeOrKind) {
    struct Case {
        const char* what;
        QVariant posNavi;
        QVariant posProg;
        QVariant visible;
        QPoint navigatorAt;
        QPoint programmerAt;
        bool programmerHidden;
    };
    // A negative x is restored as it is. The 50x50 size is ignored, which the size check at the
    // end of each case confirms.
    const QByteArray navi = EncodeWindowRect(QRect(QPoint(-300, 40), QSize(50, 50)));  // size is not restored
    const QByteArray prog = EncodeWindowRect(QRect(QPoint(220, 140), QSize(80, 60)));
    const QVariant hidden(QByteArray(1, 0x00));
    const QVariant shown(QByteArray(1, 0x10));
    for (const Case& k : {
             Case{"all good, shown", navi, prog, shown, {-300, 40}, {220, 140}, false},
             Case{"saved as hidden", navi, prog, hidden, {-300, 40}, {220, 140}, true},
             Case{"other bits than 0x10 do not show", navi, prog, QVariant(QByteArray(1, 0x01)), {-300, 40},
                  {220, 140}, true},
             Case{"15-byte Pos Navi", QVariant(navi.left(15)), prog, shown, {500, 400}, {220, 140}, false},
             Case{"Pos Navi as text", QVariant(QString::fromLatin1(navi.toHex())), prog, shown, {500, 400},
                  {220, 140}, false},
             Case{"17-byte Pos Prog", navi, QVariant(prog + 'x'), shown, {-300, 40}, {600, 450}, false},
             Case{"2-byte Visible", navi, prog, QVariant(QByteArray(2, 0x00)), {-300, 40}, {220, 140}, false},
             Case{"Visible as a number", navi, prog, QVariant(0), {-300, 40}, {220, 140}, false},
         }) {
        // Names the failing row in gtest's output.
        SCOPED_TRACE(k.what);
        {
            // The inner scope ends this QSettings object before RestorePositions reads the same
            // values.
            QSettings settings = SettingsSandbox::Positions();
            // Clears the values left by the previous case, so no case inherits them.
            settings.clear();
            settings.setValue("Pos Navi", k.posNavi);
            settings.setValue("Pos Prog", k.posProg);
            settings.setValue("Visible", k.visible);
        }
        // The previous case may have moved or hidden the windows, so each case starts again from
        // the same corners.
        navigator.move(500, 400);
        programmer.move(600, 450);
        // The window is shown before each restore, so a case that ends hidden proves that the
        // restore hid it.
        programmer.show();
        RestorePositions(&navigator, &programmer);
        EXPECT_EQ(navigator.pos(), k.navigatorAt);
        EXPECT_EQ(programmer.pos(), k.programmerAt);
        EXPECT_EQ(programmer.isHidden(), k.programmerHidden);
        // The fixed size from the constructor must survive every case, including a stored 50x50
        // rectangle.
        EXPECT_EQ(navigator.size(), QSize(300, 120));
    }
}

}  // namespace
}  // namespace vrdmon::qt::test
