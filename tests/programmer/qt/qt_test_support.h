#pragma once
// What the window tests share: per-test settings in a folder of their own, message
// boxes recorded instead of shown, time that skips the programmer's fixed waits, and
// the colour in the middle of a progress bar as the operator sees it.
#include <gtest/gtest.h>

#include <QColor>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "programmer/qt/message_box.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/support/message_box_recorder.h"
#include "tests/usblib/device/own_bus_key.h"

namespace vrdmon::qt::test {

// QSettings of this process go to a fresh temporary folder for the object's lifetime.
class SettingsSandbox {
public:
    SettingsSandbox() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
    }
    static QSettings Positions() { return QSettings(QStringLiteral("VEQ AG"), QStringLiteral("VRD Utility")); }

private:
    QTemporaryDir folder_;
};

struct RecordedBox {
    QWidget* owner;
    QString title;
    QString text;
    std::optional<MessageBoxIcon> icon;
};

using MessageBoxRecorder = tz3test::MessageBoxRecorder<RecordedBox, MessageBoxFunction, &SetMessageBoxFunction>;

using tz3test::FastForwardClock;

// The colour at the centre of `widget` as it paints itself now.
inline QColor CentreColour(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.rect().center());
}

// Selects the emulated camera for this process, on the test's own bus key; set before
// the library is loaded.
inline void SelectEmulatedCamera(const std::string& settings) {
    ::setenv("TZ3_USB_SIM", tz3test::OnOwnBus(settings).c_str(), 1);
}

}  // namespace vrdmon::qt::test
