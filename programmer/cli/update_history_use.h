#pragma once
// vrdmon-cli records each update in the per-user update history; a history that cannot
// be written is said, never a reason to refuse the update. When the update is read back
// afterwards (program --verify), its end line waits for the verification's outcome.
#include <optional>

#include "programmer/cli/terminal_view.h"
#include "programmer/engine/update_history.h"

namespace vrdmon::cli {

class RecordedUpdates final : public UpdateRecorder {
public:
    RecordedUpdates();
    // Writes an end line that is still held back (a run cut short by an error).
    ~RecordedUpdates() override;
    RecordedUpdates(const RecordedUpdates&) = delete;
    RecordedUpdates& operator=(const RecordedUpdates&) = delete;

    void UpdateStarted(const UpdateStart& start) override;
    void UpdateEnded(const UpdateEnd& end) override;

    // The next update's end line is held until EndHeldUpdate.
    void HoldNextEnd() { holdEnd_ = true; }
    // Writes the held end line, as `end` says it now.
    void EndHeldUpdate(const UpdateEnd& end);
    // How the last update ended, as recorded (or held); none before one ended.
    const std::optional<UpdateEnd>& LastEnd() const { return lastEnd_; }
    // Tells `view` when the last record could not be written, or was written elsewhere
    // than the user's data folder (and why).
    void NoteProblems(TerminalView& view) const;

private:
    UpdateHistoryLocation location_;
    UpdateHistoryFile file_;
    ScopedUpdateRecorder scoped_;
    bool holdEnd_ = false;
    bool endHeld_ = false;
    std::optional<UpdateEnd> lastEnd_;
};

// The error word, its text and the step of a failed run, for the JSON result; empty
// for a run that succeeded.
nlohmann::json FailureDetails(const std::string& step, uint32_t errorWord);

}  // namespace vrdmon::cli
