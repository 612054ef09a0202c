#pragma once
// A ProgrammerView that writes down what the logic asked of the window.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "programmer/engine/message_log.h"
#include "programmer/engine/programmer_view.h"

namespace vrdmon::test {

class RecordingView : public ProgrammerView {
public:
    struct Box {
        std::string title, text;
        MessageBoxIcon icon;
    };
    std::vector<Box> boxes;
    std::map<int, bool> shown;    // last ShowControl per control
    std::map<int, bool> enabled;  // last EnableControl per control
    std::vector<std::pair<int, uint32_t>> slotStates;
    std::vector<std::pair<int, int>> progress;
    std::vector<bool> programButton;  // every EnableControl of "Program", in order
    std::string utf8Text;             // everything written to the log, as shown
    int keepPaintingCalls = 0;

    void TextWritten(std::string_view text) override { utf8Text += text; }
    void SetProgressPosition(int slot, int position) override { progress.emplace_back(slot, position); }
    void SlotStateChanged(int slot, uint32_t state) override { slotStates.emplace_back(slot, state); }
    void EnableControl(int id, bool enable) override {
        enabled[id] = enable;
        if (id == control_id::kProgram) programButton.push_back(enable);
    }
    void ShowControl(int id, bool show) override { shown[id] = show; }
    void MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) override {
        boxes.push_back({std::string(title), std::string(text), icon});
    }
    void KeepPainting() override { ++keepPaintingCalls; }
};

inline std::vector<std::string> LogLines(const CTextBox& box) { return {box.Items().begin(), box.Items().end()}; }

}  // namespace vrdmon::test
