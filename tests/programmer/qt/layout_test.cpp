// The windows' layouts and the small conversions around them: dialog units to pixels,
// the file filter, centring, and the stored window rectangle.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <set>

#include "programmer/engine/dialog_template.h"
#include "programmer/engine/programmer_view.h"
#include "programmer/qt/dialog_units.h"
#include "programmer/qt/open_file_dialog.h"
#include "programmer/qt/template_dialog.h"
#include "programmer/qt/window_centring.h"
#include "programmer/qt/window_positions.h"

namespace vrdmon::qt::test {
namespace {

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    };
    for (const Case& k : {Case{10, 6, 4, 15}, Case{1, 6, 4, 2}, Case{3, 13, 8, 5}, Case{5, 13, 8, 8},
                          Case{-1, 6, 4, -2}, Case{0, 7, 4, 0}, Case{2'000'000, 3'000, 4, 1'500'000'000}}) {
        EXPECT_EQ(MulDivRounded(k.a, k.b, k.c), k.expected) << k.a << " * " << k.b << " / " << k.c;
    }
}

TEST(DialogUnits, MapDialogRectScalesEachValueByItsOwnAxis) {
    const DialogBaseUnits units{6, 13};
    EXPECT_EQ(MapDialogRect(units, 336, 34, 73, 21), QRect(504, 55, 110, 34));
    EXPECT_EQ(MapDialogRect(units, 0, 0, 415, 65), QRect(0, 0, 623, 106));
}

TEST(DialogUnits, BaseUnitsFollowTheFont) {
    const QFont small = DialogFont("MS Sans Serif", 8);
    QFont large = small;
    large.setPointSize(16);
    const DialogBaseUnits a = BaseUnitsOf(small);
    const DialogBaseUnits b = BaseUnitsOf(large);
    EXPECT_GT(a.x, 0);
    EXPECT_GT(a.y, a.x);
    EXPECT_GT(b.x, a.x);
    EXPECT_GT(b.y, a.y);
}

TEST(DialogFonts, MissingFamiliesFallBackToThePlatformFonts) {
    const QFont dialog = DialogFont("No Such Family Anywhere", 8);
    EXPECT_EQ(dialog.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(dialog.pointSize(), 8);

    const QFont log = LogFont();
    EXPECT_EQ(log.pointSize(), 10);
    // By its widths: some monospace fonts do not say so in their pitch flag.
    const QFontMetrics metrics(log);
    EXPECT_EQ(metrics.horizontalAdvance("iiiiiiii"), metrics.horizontalAdvance("MMMMMMMM"))
        << QFontInfo(log).family().toStdString() << " is not monospaced";
}

class DialogTemplateLayout : public ::testing::TestWithParam<const DialogTemplate*> {};

TEST_P(DialogTemplateLayout, EveryControlIsReachableByItsIdAndLiesInsideTheWindow) {
    const DialogTemplate& layout = *GetParam();
    std::set<int> ids;
    for (const ControlTemplate& control : layout.controls) {
        if (control.id != kNoControlId) {
            EXPECT_TRUE(ids.insert(control.id).second) << "id " << control.id << " twice";
        }
        EXPECT_LE(control.x + control.cx, layout.cx) << control.id;
        EXPECT_LE(control.y + control.cy, layout.cy) << control.id;
    }

    struct Window : TemplateDialog {
        explicit Window(const DialogTemplate& l) : TemplateDialog(l, nullptr) { BuildControls(); }
    } window(layout);
    const QRect client = window.rect();
    EXPECT_EQ(client.size(), MapDialogRect(window.BaseUnits(), 0, 0, layout.cx, layout.cy).size());
    for (const ControlTemplate& control : layout.controls) {
        if (control.id == kNoControlId) continue;
        QWidget* widget = window.Control(control.id);
        ASSERT_NE(widget, nullptr) << control.id;
        EXPECT_EQ(widget->geometry(),
                  MapDialogRect(window.BaseUnits(), control.x, control.y, control.cx, control.cy));
        EXPECT_TRUE(client.contains(widget->geometry())) << control.id;
        EXPECT_FALSE(widget->isHidden()) << control.id << " is visible when the window is created";
    }
    EXPECT_EQ(window.Control(4711), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothWindows, DialogTemplateLayout, ::testing::Values(&kNavigatorTemplate, &kProgrammerTemplate),
                         [](const ::testing::TestParamInfo<const DialogTemplate*>& param) {
                             return std::string("Template") + std::to_string(param.param->id);
                         });

TEST(LoadFileFilter, ClassicFiltersBecomeQtFilters) {
    struct Case {
        const char* classic;
        const char* qt;
    };
    for (const Case& k : {
             Case{"TZ3 Configuration Files (*.tz3)|*.tz3|All Files (*.*)|*.*||",
                  "TZ3 Configuration Files (*.tz3);;All Files (*)"},
             Case{"Images|*.png;*.bmp||", "Images (*.png *.bmp)"},
             Case{"Packets (*.tz3)|*.tz3||Ignored|*.x||", "Packets (*.tz3)"},
             Case{"", ""},
         }) {
        EXPECT_EQ(ToQtFileFilter(QString::fromLatin1(k.classic)).toStdString(), k.qt) << k.classic;
    }
}

TEST(WindowCentring, CentresOverTheGivenAreaAndStaysInsideTheWorkArea) {
    const QRect workArea(0, 0, 1000, 700);
    struct Case {
        const char* what;
        QRect frame, over;
        QPoint expected;
    };
    for (const Case& k : {
             Case{"over a window", QRect(0, 0, 200, 100), QRect(100, 100, 400, 300), QPoint(200, 200)},
             Case{"on the work area", QRect(0, 0, 200, 100), workArea, QPoint(400, 300)},
             Case{"pushed back from the right and bottom", QRect(0, 0, 400, 300), QRect(800, 600, 200, 100),
                  QPoint(600, 400)},
             Case{"pushed back from the left and top", QRect(0, 0, 400, 300), QRect(-50, -20, 100, 50),
                  QPoint(0, 0)},
             Case{"larger than the work area keeps its corner on it", QRect(0, 0, 1200, 800), workArea,
                  QPoint(0, 0)},
         }) {
        EXPECT_EQ(CentredTopLeft(k.frame, k.over, workArea), k.expected) << k.what;
    }
}

TEST(StoredWindowRect, IsFourSignedLittleEndianEdges) {
    const QRect frame(QPoint(-1280, 20), QSize(640, 300));  // on a screen left of the main one
    const QByteArray bytes = EncodeWindowRect(frame);
    const QByteArray expected("\x00\xfb\xff\xff" "\x14\x00\x00\x00" "\x80\xfd\xff\xff" "\x40\x01\x00\x00", 16);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(DecodeWindowRect(QVariant(bytes)), frame);
}

TEST(StoredWindowRect, ValuesOfTheWrongSizeOrKindAreNotRects) {
    const QByteArray good = EncodeWindowRect(QRect(1, 2, 3, 4));
    for (const QVariant& bad : {QVariant(good.left(15)), QVariant(good + '\0'), QVariant(QByteArray()),
                                QVariant(QString::fromLatin1(good.toHex())), QVariant(16), QVariant()}) {
        EXPECT_FALSE(DecodeWindowRect(bad).has_value()) << bad.typeName();
    }
}

}  // namespace
}  // namespace vrdmon::qt::test
