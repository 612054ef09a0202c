#include "programmer/qt/programmer_dlg.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/dialog_template.h"
#include "programmer/engine/text_encoding.h"
#include "programmer/qt/lamp_progress_bar.h"
#include "programmer/qt/log_list_box.h"
#include "programmer/qt/message_box.h"
#include "programmer/qt/open_file_dialog.h"
#include "programmer/qt/owned_window_stacking.h"

namespace vrdmon::qt {
namespace {

QString FromProgramText(std::string_view text) { return QString::fromStdString(Windows1252ToUtf8(text)); }

}  // namespace

std::optional<QColor> LampColour(uint32_t slotState) {
    const std::optional<LampRgb> lamp = LampRgbOf(slotState);
    if (!lamp) return std::nullopt;
    return QColor(lamp->red, lamp->green, lamp->blue);
}

CProgrammerDlg::CProgrammerDlg(QWidget* owner, CameraConnection& connection,
                               std::optional<std::span<const uint8_t>> embeddedPacket)
    : TemplateDialog(kProgrammerTemplate, owner),
      logic_(*this, connection, TheImageStagingArea(), embeddedPacket) {}

int CProgrammerDlg::Create(const QString& caption, QWidget* owner) {
    if (created_) return 0;
    if (owner != parentWidget()) setParent(owner, windowFlags());
    if (owner != nullptr) new OwnedWindowStacking(*this);  // a child: lives as long as the window
    BuildControls();
    created_ = true;
    OnInitDialog();
    setWindowTitle(caption);
    return 1;
}

bool CProgrammerDlg::OnInitDialog() {
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        SlotBar(static_cast<int>(slot))->setRange(0, 100);
        SlotBar(static_cast<int>(slot))->setValue(0);
        ShowLamp(static_cast<int>(slot));
    }
    Log()->setFont(LogFont());
    connect(ControlAs<QPushButton>(control_id::kProgram), &QPushButton::clicked, this,
            [this] { OnCommand(control_id::kProgram); });
    connect(ControlAs<QPushButton>(control_id::kLoad), &QPushButton::clicked, this,
            [this] { OnCommand(control_id::kLoad); });
    logic_.OnInitDialog();
    return true;
}

LogListBox* CProgrammerDlg::Log() const { return ControlAs<LogListBox>(control_id::kLog); }

LampProgressBar* CProgrammerDlg::SlotBar(int slot) const {
    return ControlAs<LampProgressBar>(control_id::kSlotProgress0 + slot);
}

void CProgrammerDlg::OnCommand(int id) {
    if (!created_) return;
    // The update blocks this thread and lets only non-input events through while it
    // runs; a command posted meanwhile must not start a second operation inside it.
    if (commandRunning_) {
        deferredCommands_.push_back(id);
        return;
    }
    commandRunning_ = true;
    switch (id) {
        case control_id::kHide:
            hide();
            break;
        case control_id::kLoad:
            OnLoad();
            break;
        default:
            logic_.OnCommand(id);
            break;
    }
    commandRunning_ = false;
    if (!deferredCommands_.empty()) QTimer::singleShot(0, this, &CProgrammerDlg::RunDeferredCommands);
}

void CProgrammerDlg::RunDeferredCommands() {
    std::vector<int> commands;
    commands.swap(deferredCommands_);
    for (int id : commands) OnCommand(id);
}

void CProgrammerDlg::OnLoad() {
    const std::optional<QString> chosen =
        ChooseFileToOpen(this, ToQtFileFilter(QString::fromLatin1(kPacketFileFilter)));
    if (chosen) {
        logic_.Load(std::filesystem::path(chosen->toStdString()));
    } else {
        DialogData fields{logic_.packetName, logic_.slotNames};
        ExchangeData(fields, DataDirection::kFieldsToControls);
    }
}

void CProgrammerDlg::closeEvent(QCloseEvent* event) {
    hide();
    event->accept();
}

void CProgrammerDlg::LogChanged(const CTextBox& log) { Log()->ShowLog(log); }

void CProgrammerDlg::SetProgressPosition(int slot, int position) { SlotBar(slot)->setValue(position); }

void CProgrammerDlg::SlotStateChanged(int slot, uint32_t /*state*/) {
    ShowLamp(slot);
    SlotBar(slot)->repaint();
}

void CProgrammerDlg::ShowLamp(int slot) {
    SlotBar(slot)->SetLamp(LampColour(logic_.slotState[static_cast<std::size_t>(slot)]));
}

void CProgrammerDlg::EnableControl(int id, bool enable) {
    if (QWidget* control = Control(id)) control->setEnabled(enable);
}

void CProgrammerDlg::ShowControl(int id, bool show) {
    if (QWidget* control = Control(id)) control->setVisible(show);
}

void CProgrammerDlg::ExchangeData(DialogData& fields, DataDirection direction) {
    auto* packetName = ControlAs<QLineEdit>(control_id::kPacketName);
    if (direction == DataDirection::kFieldsToControls) {
        packetName->setText(QString::fromStdString(fields.packetName));
        for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
            ControlAs<QLabel>(control_id::kSlotLabel0 + static_cast<int>(slot))
                ->setText(FromProgramText(fields.slotNames[slot]));
        }
        return;
    }
    fields.packetName = packetName->text().toStdString();
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        fields.slotNames[slot] = Utf8ToWindows1252(
            ControlAs<QLabel>(control_id::kSlotLabel0 + static_cast<int>(slot))->text().toStdString());
    }
}

void CProgrammerDlg::MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) {
    ShowMessageBox(this, FromProgramText(title), FromProgramText(text), icon);
}

void CProgrammerDlg::KeepPainting() { ProcessNonInputEvents(); }

}  // namespace vrdmon::qt
