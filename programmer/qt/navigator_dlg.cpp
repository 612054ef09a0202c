#include "programmer/qt/navigator_dlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>

#include "programmer/qt/message_box.h"
#include "programmer/qt/window_positions.h"

namespace vrdmon::qt {

CNavigatorDlg::CNavigatorDlg(QWidget* parent, CameraConnection& connection,
                             std::optional<std::span<const uint8_t>> embeddedPacket)
    : TemplateDialog(kNavigatorTemplate, parent),
      programmer_(this, connection, embeddedPacket),
      logic_(*this, connection, programmer_.UpdateSucceeded()) {
    BuildControls();
    connect(ControlAs<QPushButton>(navigator_id::kConnect), &QPushButton::clicked, this, &CNavigatorDlg::OnConnect);
    connect(ControlAs<QPushButton>(navigator_id::kQuit), &QPushButton::clicked, this, &CNavigatorDlg::OnQuit);
}

CNavigatorDlg::~CNavigatorDlg() { logic_.StopWatcher(); }

int CNavigatorDlg::DoModal() {
    // A loop of our own rather than exec(): turning into a tool window re-creates the
    // window, which hides it for a moment, and hiding a dialog inside exec() ends it.
    // Listened to before the start-up: events handled during it (a stop request's timer)
    // may already end the window, and then no loop may wait for an end that has passed.
    QEventLoop loop;
    bool ended = false;
    connect(this, &QDialog::finished, &loop, [&loop, &ended] {
        ended = true;
        loop.quit();
    });
    OnInitDialog();
    if (ended) return result();
    setWindowModality(Qt::ApplicationModal);
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void CNavigatorDlg::ShowControl(int id, bool show) {
    if (show) {
        TemplateDialog::ShowControl(id);
    } else {
        HideControl(id);
    }
}

void CNavigatorDlg::MessageBox(std::string_view title, std::string_view text) {
    ShowMessageBox(this, QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())),
                   QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

void CNavigatorDlg::CreateProgrammer(std::string_view caption) {
    programmer_.Create(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())), this);
}

void CNavigatorDlg::ShowProgrammer() {
    programmer_.showNormal();
    programmer_.raise();
    qt::CentreWindow(&programmer_, this, this);
}

void CNavigatorDlg::BringToFront() {
    showNormal();
    activateWindow();
    raise();
}

void CNavigatorDlg::BecomeToolWindow() {
    // No taskbar button: the tool-window type takes the place of the application-window
    // type, everything else about the frame stays.
    if (windowType() == Qt::Tool) return;
    const bool wasVisible = isVisible();
    setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Tool);
    if (wasVisible) show();
}

void CNavigatorDlg::PostUpdateSucceeded() {
    // Widgets belong to the GUI thread: the window work is handed over to it.
    QMetaObject::invokeMethod(
        this, [this] { logic_.OnUpdateSucceeded(); }, Qt::QueuedConnection);
}

void CNavigatorDlg::SavePositions() { qt::SavePositions(this, ProgrammerCreated() ? &programmer_ : nullptr); }

void CNavigatorDlg::RestorePositions() { qt::RestorePositions(this, &programmer_); }

void CNavigatorDlg::closeEvent(QCloseEvent* event) {
    logic_.OnClose();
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
    logic_.StopWatcher();
    TemplateDialog::done(result);
}

}  // namespace vrdmon::qt
