#include "programmer/qt/template_dialog.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "programmer/qt/lamp_progress_bar.h"
#include "programmer/qt/log_list_box.h"

namespace vrdmon::qt {

TemplateDialog::TemplateDialog(const DialogTemplate& layout, QWidget* owner)
    : QDialog(owner), layout_(layout), units_{} {
    setFont(DialogFont(layout.fontName, layout.pointSize));
    units_ = BaseUnitsOf(font());
    setWindowTitle(QString::fromLatin1(layout.caption));
    // A fixed frame with caption and system menu, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(MapDialogRect(units_, 0, 0, layout.cx, layout.cy).size());
}

void TemplateDialog::BuildControls() {
    if (!controls_.empty()) return;
    for (const ControlTemplate& control : layout_.controls) {
        QWidget* widget = MakeControl(control);
        widget->setGeometry(MapDialogRect(units_, control.x, control.y, control.cx, control.cy));
        if (control.kind == ControlKind::kGroupBox) widget->lower();  // a frame behind its neighbours
        if (control.id != kNoControlId) controls_[control.id] = widget;
    }
}

QWidget* TemplateDialog::MakeControl(const ControlTemplate& control) {
    const QString text = QString::fromLatin1(control.text);
    switch (control.kind) {
        case ControlKind::kPushButton: {
            auto* button = new QPushButton(text, this);
            // Enter ends the dialog as its OK; it does not press the focused button.
            button->setAutoDefault(false);
            return button;
        }
        case ControlKind::kStaticText:
        case ControlKind::kStaticTextVCentred: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft |
                                (control.kind == ControlKind::kStaticText ? Qt::AlignTop : Qt::AlignVCenter));
            return label;
        }
        case ControlKind::kProgressBar:
            return new LampProgressBar(this);
        case ControlKind::kListBox:
            return new LogListBox(this);
        case ControlKind::kEditField:
            return new QLineEdit(text, this);
        case ControlKind::kGroupBox:
            return new QGroupBox(text, this);
    }
    return new QWidget(this);
}

QWidget* TemplateDialog::Control(int id) const {
    const auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}

void TemplateDialog::ShowControl(int id) {
    if (QWidget* control = Control(id)) {
        control->setEnabled(true);
        control->show();
    }
}

void TemplateDialog::HideControl(int id) {
    if (QWidget* control = Control(id)) {
        control->setEnabled(false);
        control->hide();
    }
}

}  // namespace vrdmon::qt
