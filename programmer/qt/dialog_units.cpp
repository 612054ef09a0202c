#include "programmer/qt/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace vrdmon::qt {
namespace {

constexpr int kLogPointSize = 10;

bool SystemHasFamily(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont SystemFontAt(QFontDatabase::SystemFont which, int pointSize) {
    QFont font = QFontDatabase::systemFont(which);
    font.setPointSize(pointSize);
    return font;
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabetWidth =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

int MulDivRounded(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    const long long rounded = product >= 0 ? (product + half) / c : (product - half) / c;
    return static_cast<int>(rounded);
}

QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDivRounded(x, units.x, 4), MulDivRounded(y, units.y, 8), MulDivRounded(cx, units.x, 4),
                 MulDivRounded(cy, units.y, 8));
}

QFont DialogFont(const char* family, int pointSize) {
    const QString name = QString::fromLatin1(family);
    if (SystemHasFamily(name)) return QFont(name, pointSize);
    return SystemFontAt(QFontDatabase::GeneralFont, pointSize);
}

QFont LogFont() {
    const QString courier = QStringLiteral("Courier New");
    if (SystemHasFamily(courier)) return QFont(courier, kLogPointSize);
    return SystemFontAt(QFontDatabase::FixedFont, kLogPointSize);
}

}  // namespace vrdmon::qt
