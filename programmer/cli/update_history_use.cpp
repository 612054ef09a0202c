#include "programmer/cli/update_history_use.h"

#include <cstdio>

#include "programmer/engine/programmer_logic.h"
#include "programmer/library_binding/error_text.h"

namespace vrdmon::cli {

RecordedUpdates::RecordedUpdates()
    : location_(DefaultUpdateHistoryLocation()), file_(location_, "vrdmon-cli", ProgramVersion()), scoped_(*this) {}

RecordedUpdates::~RecordedUpdates() {
    if (endHeld_ && lastEnd_) file_.UpdateEnded(*lastEnd_);
}

void RecordedUpdates::UpdateStarted(const UpdateStart& start) { file_.UpdateStarted(start); }

void RecordedUpdates::UpdateEnded(const UpdateEnd& end) {
    lastEnd_ = end;
    if (holdEnd_) {
        holdEnd_ = false;
        endHeld_ = true;
        return;
    }
    file_.UpdateEnded(end);
}

void RecordedUpdates::EndHeldUpdate(const UpdateEnd& end) {
    lastEnd_ = end;
    if (!endHeld_) return;
    endHeld_ = false;
    file_.UpdateEnded(end);
}

void RecordedUpdates::NoteProblems(TerminalView& view) const {
    if (!file_.Warning().empty()) {
        view.Note("update history: " + file_.Warning());
    } else if (lastEnd_ && !location_.Note().empty()) {
        view.Note("update history: " + location_.Note());
    }
}

nlohmann::json FailureDetails(const std::string& step, uint32_t errorWord) {
    nlohmann::json details = nlohmann::json::object();
    if (!step.empty()) details["step"] = step;
    // kOperationRefused is the programmer's own mark, not an error word: the step says it.
    if (errorWord != 0 && errorWord != kOperationRefused) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", errorWord);
        char text[200];
        FormatErrorText(errorWord, text, sizeof text - 1);
        details["error_word"] = word;
        details["error"] = text;
    }
    return details;
}

}  // namespace vrdmon::cli
