#pragma once
// The update history: one JSON object per line in a per-user file. An update attempt
// writes a start line before anything is written to the camera and an end line (same
// "id") when it ends, so an update cut off by a crash or a pulled plug shows as a
// start without an end. Each line is appended with one write; a line that cannot be
// read back is skipped with a warning and never stops an update.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "programmer/engine/update_recorder.h"

namespace vrdmon {

// `$VRDMON_DATA_DIR`, else `${XDG_DATA_HOME:-$HOME/.local/share}/vrdmon`, then the file.
std::filesystem::path DefaultUpdateHistoryPath();

// The programs' version, as records name it.
const char* ProgramVersion();

class UpdateHistoryFile final : public UpdateRecorder {
public:
    UpdateHistoryFile(std::filesystem::path file, std::string program, std::string version);

    void UpdateStarted(const UpdateStart& start) override;
    void UpdateEnded(const UpdateEnd& end) override;

    // Why the last write failed; empty after a write that succeeded.
    const std::string& Warning() const { return warning_; }

private:
    void Append(const nlohmann::json& record);

    std::filesystem::path file_;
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
