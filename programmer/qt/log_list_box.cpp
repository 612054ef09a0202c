#include "programmer/qt/log_list_box.h"

#include <QCoreApplication>

#include "programmer/engine/message_log.h"

namespace vrdmon::qt {

LogListBox::LogListBox(QWidget* parent) : QListWidget(parent) {
    // Every line is measured on its own: with uniform item sizes the view measures one
    // line (the last) for all of them and cuts the longer ones with an ellipsis. A long
    // line (an error report) stays whole and the horizontal scroll bar reaches its end.
    setUniformItemSizes(false);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void LogListBox::ShowLog(const CTextBox& log) {
    setUpdatesEnabled(false);
    const int wanted = static_cast<int>(log.Count());
    // The log changes at its end (an open line continued, lines added) and, when it
    // trims, at its front: items are rewritten in place, so a write costs at most one
    // pass over the at most 219 lines.
    while (count() > wanted) delete takeItem(count() - 1);
    for (int row = 0; row < wanted; ++row) {
        const QString text = QString::fromStdString(log.ItemUtf8(static_cast<std::size_t>(row)));
        if (row < count()) {
            QListWidgetItem* line = item(row);
            if (line->text() != text) line->setText(text);
        } else {
            addItem(text);
        }
    }
    scrollToBottom();
    setUpdatesEnabled(true);
}

void ProcessNonInputEvents() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace vrdmon::qt
