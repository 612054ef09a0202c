#pragma once
// The update history: one JSON object per line in a per-user file. An update attempt
// writes a start line before anything is written to the camera and an end line (same
// "id") when it ends, so an update cut off by a crash or a pulled plug shows as a
// start without an end. Each line is appended with one write, on a line of its own even
// after a write that was cut short; a line that cannot be read back is skipped with a
// warning and never stops an update.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "programmer/engine/update_recorder.h"

namespace vrdmon {

// `$VRDMON_DATA_DIR`, else `${XDG_DATA_HOME:-$HOME/.local/share}/vrdmon`, else the
// user database's home folder's `.local/share/vrdmon`, then the file; empty when no
// folder may hold it.
std::filesystem::path DefaultUpdateHistoryPath();

// Where the history is kept, and the folders passed over for it with their reasons (a
// home under a folder everyone may write): a user looking for the file learns why it
// is not where they expect it.
struct UpdateHistoryLocation {
    std::filesystem::path file;
    std::vector<std::string> passedOver;
    // Empty when the first candidate holds the history; otherwise where it is and why.
    std::string Note() const;
};
UpdateHistoryLocation DefaultUpdateHistoryLocation();

// The programs' version, as records name it.
const char* ProgramVersion();

class UpdateHistoryFile final : public UpdateRecorder {
public:
    UpdateHistoryFile(std::filesystem::path file, std::string program, std::string version);
    // At the default location, telling (in Warning) when no folder may hold the file.
    UpdateHistoryFile(const UpdateHistoryLocation& location, std::string program, std::string version);

    void UpdateStarted(const UpdateStart& start) override;
    void UpdateEnded(const UpdateEnd& end) override;

    // Why the last write failed; empty after a write that succeeded.
    const std::string& Warning() const { return warning_; }

private:
    void Append(const nlohmann::json& record);

    std::filesystem::path file_;
    std::vector<std::string> passedOver_;
    std::string program_;
    std::string version_;
    std::string id_;
    std::chrono::steady_clock::time_point startedAt_;
    std::string warning_;
};

// One update attempt as the file tells it: the start line and, once it ended, its end line.
struct HistoryEntry {
    nlohmann::json start;
    std::optional<nlohmann::json> end;
};

struct HistoryReading {
    std::vector<HistoryEntry> entries;  // in the order the updates started
    std::vector<std::string> warnings;  // one per line skipped
    bool fileMissing = false;
    std::string unreadable;  // why the file is there but cannot be read (a FIFO, a link, too large)
};

HistoryReading ReadUpdateHistory(const std::filesystem::path& file);

}  // namespace vrdmon
