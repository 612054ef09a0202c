#pragma once
// A connection window under test with its own camera connection, settings folder,
// recorded message boxes and fast-forwarded waits. The interface library is chosen
// per test: the real one beside the test (with the emulated camera that TZ3_USB_SIM
// selects), none, or a scripted stand-in.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <set>

#include "programmer/engine/dialog_template.h"
#include "programmer/qt/lamp_progress_bar.h"
#include "programmer/qt/log_list_box.h"
#include "programmer/qt/navigator_dlg.h"
#include "programmer/qt/open_file_dialog.h"
#include "programmer/qt/window_positions.h"
#include "tests/programmer/qt/qt_test_support.h"

namespace vrdmon::qt::test {

namespace nav = navigator_id;

inline const QColor kGrey(160, 160, 160);
inline const QColor kGreen(0, 255, 0);
inline const QColor kRed(255, 0, 0);

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override {
        navigator.reset();
        connection.CloseCamera();
        UnbindInterfaceLibrary(&connection.libraryModule);
        SetInterfaceLibraryDirectory({});
        ::unsetenv("TZ3_USB_SIM");
    }

    CNavigatorDlg& Navigator() {
        if (!navigator) navigator = std::make_unique<CNavigatorDlg>(nullptr, connection);
        return *navigator;
    }
    // The programmer window the helpers below look at.
    virtual CProgrammerDlg& Programmer() { return Navigator().Programmer(); }

    // The controls of the connection window that are not hidden.
    std::set<int> ShownControls() {
        std::set<int> shown;
        for (const ControlTemplate& control : kNavigatorTemplate.controls) {
            QWidget* widget = Navigator().Control(control.id);
            if (!widget->isHidden()) {
                EXPECT_TRUE(widget->isEnabled()) << control.id << " is shown but disabled";
                shown.insert(control.id);
            }
        }
        return shown;
    }

    QStringList LogItems() {
        LogListBox* log = Programmer().Log();
        QStringList items;
        for (int row = 0; row < log->count(); ++row) items << log->item(row)->text();
        return items;
    }

    std::vector<QColor> LampColours() {
        std::vector<QColor> colours;
        for (int slot = 0; slot < 3; ++slot) colours.push_back(CentreColour(Programmer().SlotBar(slot)));
        return colours;
    }

    static std::filesystem::path FreshFolder(const char* what) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto dir = std::filesystem::path(::testing::TempDir()) /
                         (std::string("vrdmon_ui_") + what + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        return dir;
    }

    SettingsSandbox sandbox;
    MessageBoxRecorder recorder;
    FastForwardClock clock;
    platform::ScopedClock scopedClock{clock};
    CameraConnection connection;
    std::unique_ptr<CNavigatorDlg> navigator;
};

}  // namespace vrdmon::qt::test
