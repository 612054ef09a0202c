// The list box that shows the message log follows the log model write by write.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <string>

#include "programmer/engine/message_log.h"
#include "programmer/qt/log_list_box.h"

namespace vrdmon::qt::test {
namespace {

class LogListBoxTest : public ::testing::Test {
protected:
    LogListBoxTest() {
        box.resize(300, 120);
        box.show();
        log.SetListener([this](const CTextBox& model, std::string_view) {
            box.ShowLog(model);
            updatesEnabledAfterWrite = updatesEnabledAfterWrite && box.updatesEnabled();
        });
    }

    QStringList Items() const {
        QStringList items;
        for (int row = 0; row < box.count(); ++row) items << box.item(row)->text();
        return items;
    }

    LogListBox box;
    CTextBox log;
    bool updatesEnabledAfterWrite = true;
};

TEST_F(LogListBoxTest, ShowsTheMicroSignOfTheProgramsEncoding) {
    TextBoxPrint(log, "Orvik (M16C \xB5P) - Version: %d.%02d (Var.: %d) selected.\n", 3, 30, 1);
    ASSERT_EQ(box.count(), 1);
    EXPECT_EQ(box.item(0)->text(), QString::fromUtf8("Orvik (M16C µP) - Version: 3.30 (Var.: 1) selected."));
}

TEST_F(LogListBoxTest, AnOpenLineIsContinuedInPlaceAndClearTextEmptiesTheBox) {
    TextBoxPrint(log, "abc");
    TextBoxPrint(log, "def\n");
    TextBoxPrint(log, "\nPress Program button to update camera.");
    EXPECT_EQ(Items(), (QStringList{"abcdef", "", "Press Program button to update camera."}));
    ClearText(log);
    EXPECT_EQ(box.count(), 0);
    TextBoxPrint(log, "Start programming ...\n");
    EXPECT_EQ(Items(), QStringList{"Start programming ..."});
    EXPECT_TRUE(updatesEnabledAfterWrite);
}

TEST_F(LogListBoxTest, FollowsTheTrimmedLogAndKeepsTheNewestLineInView) {
    for (int line = 0; line < 219; ++line) TextBoxPrint(log, "line %d\n", line);
    ASSERT_EQ(box.count(), 219);
    TextBoxPrint(log, "line 219\n");  // the 220th item trims the log to 204
    ASSERT_EQ(log.Count(), 204u);
    ASSERT_EQ(box.count(), 204);
    EXPECT_EQ(box.item(0)->text(), "line 16");
    EXPECT_EQ(box.item(203)->text(), "line 219");
    EXPECT_EQ(box.verticalScrollBar()->value(), box.verticalScrollBar()->maximum());
    EXPECT_GT(box.verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(updatesEnabledAfterWrite);
}

TEST_F(LogListBoxTest, ALongLineAmongShortOnesIsShownWholeWithAHorizontalScrollBarToItsEnd) {
    // An error report of the full 199 characters a line can hold, between short lines
    // (a view that measures one line for all would pick a short one).
    const std::string report = "Error programming device FPGA: Firmware error 80031058 at device 'TZ3 Main uP': " +
                               std::string(108, '-') + " last words";
    ASSERT_EQ(report.size(), 199u);
    TextBoxPrint(log, "Start programming ...\n");
    TextBoxPrint(log, "%s\n", report.c_str());
    TextBoxPrint(log, "\nPress Program button to update camera.");
    QCoreApplication::processEvents();  // the view lays its items out later

    ASSERT_EQ(box.count(), 4);
    const QString line = box.item(1)->text();
    ASSERT_EQ(line, QString::fromStdString(report));
    const int lineWidth = box.fontMetrics().horizontalAdvance(line);
    ASSERT_GT(lineWidth, box.viewport()->width()) << "the line must be wider than the box for this test";
    // A line drawn in a rectangle narrower than its text is cut with an ellipsis.
    EXPECT_GE(box.visualItemRect(box.item(1)).width(), lineWidth);
    const QScrollBar* bar = box.horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GE(bar->maximum() + box.viewport()->width(), lineWidth) << "scrolled fully right, the end is in view";
}

}  // namespace
}  // namespace vrdmon::qt::test
