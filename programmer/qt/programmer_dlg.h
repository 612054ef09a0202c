#pragma once
// The programmer window (template 102): the packet name, one row per device slot with
// its label and a progress bar that doubles as a status lamp, "Program", "Load" and the
// message log. The logic (packet load, update, hardware versions) is ProgrammerLogic;
// this window shows what it reports and hands it the operator's commands.
//
// The object lives as long as the connection window; the window itself is created once
// (Create) and from then on only shown and hidden.
#include <QColor>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programmer/engine/programmer_logic.h"
#include "programmer/engine/programmer_view.h"
#include "programmer/qt/template_dialog.h"

namespace vrdmon::qt {

class LogListBox;
class LampProgressBar;

// The lamp a slot state paints over its progress bar; nothing while the slot is busy
// (the bar shows its position then).
std::optional<QColor> LampColour(uint32_t slotState);

class CProgrammerDlg : public TemplateDialog, public ProgrammerView {
    Q_OBJECT
public:
    // `embeddedPacket`: what the window loads at creation (the program's own packet
    // unless a test gives another).
    explicit CProgrammerDlg(QWidget* owner, CameraConnection& connection = TheCameraConnection(),
                            std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);

    // Creates the window owned by `owner` and runs OnInitDialog, then sets the caption.
    // 1 on success, 0 when the window exists already.
    int Create(const QString& caption, QWidget* owner);
    bool IsCreated() const { return created_; }

    ProgrammerLogic& Logic() { return logic_; }
    const ProgrammerLogic& Logic() const { return logic_; }
    std::atomic<uint32_t>& UpdateSucceeded() { return logic_.updateSucceeded; }

    // A command (an update, a load) runs and has not returned yet.
    bool CommandRunning() const { return commandRunning_; }

    LogListBox* Log() const;
    LampProgressBar* SlotBar(int slot) const;

public slots:
    // A button command, from the window's own buttons or from elsewhere: 1150 Program,
    // 1156 Load, 1166 hide, 1155, 1157, 1158. A command that arrives while another is
    // running waits until that one has returned.
    void OnCommand(int id);

protected:
    bool OnInitDialog();
    void closeEvent(QCloseEvent* event) override;

    // ProgrammerView
    void LogChanged(const CTextBox& log) override;
    void SetProgressPosition(int slot, int position) override;
    void SlotStateChanged(int slot, uint32_t state) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void ExchangeData(DialogData& fields, DataDirection direction) override;
    void MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) override;
    void KeepPainting() override;

private:
    void OnLoad();
    void ShowLamp(int slot);
    void RunDeferredCommands();

    ProgrammerLogic logic_;
    bool created_ = false;
    bool commandRunning_ = false;
    std::vector<int> deferredCommands_;
};

}  // namespace vrdmon::qt
