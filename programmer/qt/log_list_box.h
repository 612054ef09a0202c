#pragma once
// The list box that shows the message log: one item per line of the log model, the
// newest line kept in view, redraw off while the items change. A write can arrive
// while the GUI thread is busy with a long operation; the window then repaints through
// ProcessNonInputEvents, which lets the window system deliver nothing but paint and
// other non-input events: button clicks and keys stay queued until the operation has
// returned.
#include <QListWidget>

namespace vrdmon {
class CTextBox;
}

namespace vrdmon::qt {

class LogListBox : public QListWidget {
    Q_OBJECT
public:
    explicit LogListBox(QWidget* parent = nullptr);

    // Brings the items in line with `log` and scrolls the newest line into view.
    void ShowLog(const CTextBox& log);
};

// Lets pending paint and other non-input events run; user input stays queued.
void ProcessNonInputEvents();

}  // namespace vrdmon::qt
