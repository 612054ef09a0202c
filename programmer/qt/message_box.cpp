#include "programmer/qt/message_box.h"

#include <QMessageBox>

namespace vrdmon::qt {
namespace {

QMessageBox::Icon ToQtIcon(std::optional<MessageBoxIcon> icon) {
    if (!icon) return QMessageBox::NoIcon;
    switch (*icon) {
        case MessageBoxIcon::kInformation: return QMessageBox::Information;
        case MessageBoxIcon::kWarning: return QMessageBox::Warning;
        case MessageBoxIcon::kError: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

void ModalMessageBox(QWidget* owner, const QString& title, const QString& text,
                     std::optional<MessageBoxIcon> icon) {
    QMessageBox box(ToQtIcon(icon), title, text, QMessageBox::Ok, owner);
    box.exec();
}

MessageBoxFunction& CurrentMessageBox() {
    static MessageBoxFunction function = ModalMessageBox;
    return function;
}

}  // namespace

void ShowMessageBox(QWidget* owner, const QString& title, const QString& text,
                    std::optional<MessageBoxIcon> icon) {
    // A copy, so a box that replaces the function while it is shown cannot pull it away.
    const MessageBoxFunction function = CurrentMessageBox();
    function(owner, title, text, icon);
}

MessageBoxFunction SetMessageBoxFunction(MessageBoxFunction function) {
    MessageBoxFunction previous = std::move(CurrentMessageBox());
    CurrentMessageBox() = function ? std::move(function) : MessageBoxFunction(ModalMessageBox);
    return previous;
}

}  // namespace vrdmon::qt
