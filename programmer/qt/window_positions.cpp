#include "programmer/qt/window_positions.h"

#include <QSettings>
#include <QWidget>
#include <QtEndian>
#include <array>

namespace vrdmon::qt {
namespace {

constexpr qsizetype kRectBytes = 16;

QSettings PositionSettings() {
    return QSettings(QString::fromLatin1(kSettingsOrganisation), QString::fromLatin1(kSettingsApplication));
}

void SaveWindowRect(QSettings& settings, const char* name, QWidget* window) {
    if (!window->isVisible()) window->showNormal();
    settings.setValue(QString::fromLatin1(name), EncodeWindowRect(window->frameGeometry()));
}

void RestoreWindowRect(QSettings& settings, const char* name, QWidget* window) {
    const std::optional<QRect> stored = DecodeWindowRect(settings.value(QString::fromLatin1(name)));
    if (!stored) return;
    const bool sizable = window->minimumSize() != window->maximumSize();
    window->move(stored->topLeft());
    if (sizable) {
        const QSize frameMargins = window->frameGeometry().size() - window->size();
        window->resize(stored->size() - frameMargins);
        window->show();
    }
    window->raise();
}

}  // namespace

QByteArray EncodeWindowRect(const QRect& frame) {
    const std::array<qint32, 4> edges = {frame.x(), frame.y(), frame.x() + frame.width(),
                                         frame.y() + frame.height()};
    QByteArray bytes(kRectBytes, '\0');
    for (std::size_t i = 0; i < edges.size(); ++i) qToLittleEndian(edges[i], bytes.data() + 4 * i);
    return bytes;
}

std::optional<QRect> DecodeWindowRect(const QVariant& value) {
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() != kRectBytes) return std::nullopt;
    std::array<qint32, 4> edges{};
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = qFromLittleEndian<qint32>(bytes.constData() + 4 * i);
    const auto [left, top, right, bottom] = edges;
    return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

void SavePositions(QWidget* navigator, QWidget* programmer) {
    QSettings settings = PositionSettings();
    if (!settings.isWritable()) return;
    const bool programmerVisible = programmer != nullptr && programmer->isVisible();
    settings.setValue(QString::fromLatin1(kVisibleValue),
                      QByteArray(1, programmerVisible ? kProgrammerVisible : '\0'));
    SaveWindowRect(settings, kNavigatorPositionValue, navigator);
    if (programmer != nullptr) SaveWindowRect(settings, kProgrammerPositionValue, programmer);
    settings.sync();
}

void RestorePositions(QWidget* navigator, QWidget* programmer) {
    QSettings settings = PositionSettings();
    if (settings.allKeys().isEmpty()) {
        programmer->move(kDefaultProgrammerPosition);
        return;
    }
    RestoreWindowRect(settings, kNavigatorPositionValue, navigator);
    RestoreWindowRect(settings, kProgrammerPositionValue, programmer);
    const QVariant visible = settings.value(QString::fromLatin1(kVisibleValue));
    if (visible.typeId() == QMetaType::QByteArray && visible.toByteArray().size() == 1 &&
        (visible.toByteArray()[0] & kProgrammerVisible) == 0) {
        programmer->hide();
    }
}

}  // namespace vrdmon::qt
