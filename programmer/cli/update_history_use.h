#pragma once
// vrdmon-cli records each update in the per-user update history; a history that cannot
// be written is said, never a reason to refuse the update.
#include "programmer/cli/terminal_view.h"
#include "programmer/engine/update_history.h"

namespace vrdmon::cli {

class RecordedUpdates {
public:
    RecordedUpdates() : file_(DefaultUpdateHistoryPath(), "vrdmon-cli", ProgramVersion()), scoped_(file_) {}
    // Tells `view` when the last record could not be written.
    void NoteProblems(TerminalView& view) const {
        if (!file_.Warning().empty()) view.Note("update history: " + file_.Warning());
    }

private:
    UpdateHistoryFile file_;
    ScopedUpdateRecorder scoped_;
};

}  // namespace vrdmon::cli
