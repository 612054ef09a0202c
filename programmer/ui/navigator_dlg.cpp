#include "programmer/ui/navigator_dlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>

#include "programmer/ui/dialog_templates.h"
#include "programmer/ui/message_box.h"
#include "programmer/ui/window_centring.h"
#include "programmer/ui/window_positions.h"

namespace vrdmon::ui {
namespace {

namespace id = navigator_id;

}  // namespace

CNavigatorDlg::CNavigatorDlg(QWidget* parent, CameraConnection& connection,
                             std::optional<std::span<const uint8_t>> embeddedPacket)
    : TemplateDialog(kNavigatorTemplate, parent), connection_(connection), programmer_(this, connection, embeddedPacket) {
    BuildControls();
    connect(ControlAs<QPushButton>(id::kConnect), &QPushButton::clicked, this, &CNavigatorDlg::OnConnect);
    connect(ControlAs<QPushButton>(id::kQuit), &QPushButton::clicked, this, &CNavigatorDlg::OnQuit);
}

CNavigatorDlg::~CNavigatorDlg() { watcher_.Stop(); }

int CNavigatorDlg::DoModal() {
    OnInitDialog();
    // A loop of our own rather than exec(): turning into a tool window re-creates the
    // window, which hides it for a moment, and hiding a dialog inside exec() ends it.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

bool CNavigatorDlg::OnInitDialog() {
    if (BindInterfaceLibrary(&connection_.libraryModule) != 0) {
        ShowMessageBox(this, QString::fromLatin1(kProgramName), QString::fromLatin1(kLibraryMissingText));
        HideControl(id::kConnect);
        HideControl(id::kFoundAndConnected);
        HideControl(id::kUpdateSucceeded);
        return false;
    }
    if (connection_.OpenCamera(0, 0) != 0) {
        HideControl(id::kFoundAndConnected);
    } else {
        connection_.connected = 1;
        connection_.CloseCamera();
        CreateProgrammer(kProgrammerCaption);
        ShowProgrammer();
        HideControl(id::kPleaseConnect);
        HideControl(id::kPressConnect);
        HideControl(id::kConnect);
        BecomeToolWindow();
    }
    HideControl(id::kUpdateSucceeded);
    watcher_.Start([this] { CheckUpdateSucceeded(); }, kWatcherPeriod);
    CentreWindow(this, nullptr, this);
    return true;
}

void CNavigatorDlg::OnConnect() {
    if (connection_.OpenCamera(0, 0) != 0) {
        ShowMessageBox(this, QString::fromLatin1(kProgramName), QString::fromLatin1(kOpenFailedText));
        connection_.connected = 0;
        HideControl(id::kFoundAndConnected);
        ShowControl(id::kPleaseConnect);
        ShowControl(id::kPressConnect);
        return;
    }
    // The camera stays open for the update.
    connection_.connected = 1;
    if (programmerCreated_ == 0) CreateProgrammer(kLateProgrammerCaption);
    ShowProgrammer();
    ShowControl(id::kFoundAndConnected);
    HideControl(id::kPleaseConnect);
    HideControl(id::kPressConnect);
    HideControl(id::kConnect);
}

void CNavigatorDlg::CreateProgrammer(const char* caption) {
    programmer_.Create(QString::fromLatin1(caption), this);
    RestorePositions();
    programmerCreated_ = 1;
}

void CNavigatorDlg::ShowProgrammer() {
    programmer_.showNormal();
    programmer_.raise();
    CentreWindow(&programmer_, this, this);
}

void CNavigatorDlg::CheckUpdateSucceeded() {
    uint32_t succeeded = 1;
    if (!programmer_.UpdateSucceeded().compare_exchange_strong(succeeded, 0)) return;
    // Widgets belong to the GUI thread: the window work is handed over to it.
    QMetaObject::invokeMethod(this, [this] { OnUpdateSucceeded(); }, Qt::QueuedConnection);
}

void CNavigatorDlg::OnUpdateSucceeded() {
    ShowControl(id::kUpdateSucceeded);
    for (int text : {id::kPleaseConnect, id::kOnlyOneCamera, id::kPressConnect, id::kFoundAndConnected}) {
        HideControl(text);
    }
    showNormal();
    activateWindow();
    raise();
    SavePositions();
    programmer_.hide();
    BecomeToolWindow();
    CentreWindow(this, nullptr, this);
}

void CNavigatorDlg::BecomeToolWindow() {
    // No taskbar button: the tool-window type takes the place of the application-window
    // type, everything else about the frame stays.
    if (windowType() == Qt::Tool) return;
    const bool wasVisible = isVisible();
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    if (wasVisible) show();
}

void CNavigatorDlg::SavePositions() { ui::SavePositions(this, programmerCreated_ != 0 ? &programmer_ : nullptr); }

void CNavigatorDlg::RestorePositions() { ui::RestorePositions(this, &programmer_); }

void CNavigatorDlg::EndWindow() {
    watcher_.Stop();
    connection_.CloseCamera();
    SavePositions();
}

void CNavigatorDlg::OnQuit() {
    EndWindow();
    UnbindInterfaceLibrary(&connection_.libraryModule);
    done(0);
}

void CNavigatorDlg::closeEvent(QCloseEvent* event) {
    EndWindow();
    TemplateDialog::closeEvent(event);
}

void CNavigatorDlg::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        accept();
        return;
    }
    TemplateDialog::keyPressEvent(event);
}

void CNavigatorDlg::done(int result) {
    watcher_.Stop();
    TemplateDialog::done(result);
}

}  // namespace vrdmon::ui
