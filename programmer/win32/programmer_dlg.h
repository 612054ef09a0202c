#pragma once
// The programmer window (dialog template 102): the packet name, one row per device slot
// with its label and a progress bar that doubles as a status lamp, "Program", "Load" and
// the message log. The logic (packet load, update, hardware versions) is ProgrammerLogic;
// this window shows what it reports and hands it the operator's commands.
//
// The object lives as long as the connection window; the window itself is created once
// (Create), owned by the connection window, and from then on only shown and hidden.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "programmer/engine/programmer_logic.h"
#include "programmer/engine/programmer_view.h"

namespace vrdmon::win32 {

class CProgrammerDlg final : public ProgrammerView {
public:
    // `embeddedPacket`: what the window loads at creation (the program's own packet
    // unless a test gives another).
    explicit CProgrammerDlg(CameraConnection& connection = TheCameraConnection(),
                            std::optional<std::span<const uint8_t>> embeddedPacket = std::nullopt);
    ~CProgrammerDlg() override;
    CProgrammerDlg(const CProgrammerDlg&) = delete;
    CProgrammerDlg& operator=(const CProgrammerDlg&) = delete;

    // Creates the window from its template, owned by `owner`, runs its initialisation
    // and sets the caption. 1 on success, 0 when it fails or the window exists already.
    int Create(const std::wstring& caption, HWND owner);
    HWND Window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }

    ProgrammerLogic& Logic() { return logic_; }
    const ProgrammerLogic& Logic() const { return logic_; }
    std::atomic<uint32_t>& UpdateSucceeded() { return logic_.updateSucceeded; }

    // Called with every progress position the engine sets (the screenshot mode takes
    // its picture of a running update from here: the update blocks the message loop).
    void SetProgressObserver(std::function<void(int slot, int position)> observer) {
        progressObserver_ = std::move(observer);
    }

    // A button command: 1150 Program, 1156 Load, 1166 hide, 1155, 1157, 1158.
    void OnCommand(int id);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnLoad();

    // ProgrammerView
    void LogChanged(const CTextBox& log) override;
    void SetProgressPosition(int slot, int position) override;
    void SlotStateChanged(int slot, uint32_t state) override;
    void EnableControl(int id, bool enable) override;
    void ShowControl(int id, bool show) override;
    void ExchangeData(DialogData& fields, DataDirection direction) override;
    void MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) override;
    void KeepPainting() override;

    ProgrammerLogic logic_;
    HWND window_ = nullptr;
    HFONT logFont_ = nullptr;
    std::function<void(int, int)> progressObserver_;
};

}  // namespace vrdmon::win32
