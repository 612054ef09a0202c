#include "programmer/engine/update_history.h"

#include <cstdio>
#include <ctime>
#include <sstream>
#include <map>
#include <random>
#include <system_error>

#include "platform/host_name.h"
#include "platform/user_data_folder.h"
#include "tz3/version.h"

namespace vrdmon {
namespace {

constexpr const char* kHistoryFileName = "update-history.jsonl";
// A history line is a few hundred bytes; anything far longer is not one of ours.
constexpr std::size_t kLongestLine = 64 * 1024;
// Some hundred thousand updates; a larger file is not read into memory.
constexpr std::size_t kLargestHistory = 64 * 1024 * 1024;

std::string UtcNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Only the GUI thread records updates: gmtime's shared result is not contended.
    const std::tm* utc = std::gmtime(&now);
    char text[32] = "unknown";
    if (utc != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string NewId() {
    std::random_device random;
    char text[32];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

std::string Version(const ImageVersionRecord& v) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", v.major, v.minor);
    return text;
}

const char* ResultName(UpdateResult result) {
    switch (result) {
        case UpdateResult::kSucceeded:
            return "succeeded";
        case UpdateResult::kRefused:
            return "refused";
        case UpdateResult::kInterrupted:
            return "interrupted";
        case UpdateResult::kFailed:
            break;
    }
    return "failed";
}

}  // namespace

const char* ProgramVersion() { return TZ3_VERSION_STRING; }

UpdateHistoryLocation DefaultUpdateHistoryLocation() {
    platform::DataFolderChoice choice = platform::ChooseUserDataFolder("vrdmon", "VRDMON_DATA_DIR");
    UpdateHistoryLocation location;
    if (!choice.folder.empty()) location.file = choice.folder / kHistoryFileName;
    location.passedOver = std::move(choice.passedOver);
    return location;
}

std::string UpdateHistoryLocation::Note() const {
    if (passedOver.empty() || file.empty()) return {};
    std::string note = "kept in " + file.string() + ", because";
    for (std::size_t i = 0; i < passedOver.size(); ++i) note += (i == 0 ? " " : "; ") + passedOver[i];
    return note;
}

std::filesystem::path DefaultUpdateHistoryPath() { return DefaultUpdateHistoryLocation().file; }

UpdateHistoryFile::UpdateHistoryFile(std::filesystem::path file, std::string program, std::string version)
    : file_(std::move(file)), program_(std::move(program)), version_(std::move(version)) {}

UpdateHistoryFile::UpdateHistoryFile(const UpdateHistoryLocation& location, std::string program, std::string version)
    : file_(location.file),
      passedOver_(location.passedOver),
      program_(std::move(program)),
      version_(std::move(version)) {}

void UpdateHistoryFile::UpdateStarted(const UpdateStart& start) {
    id_ = NewId();
    startedAt_ = std::chrono::steady_clock::now();
    nlohmann::json entries = nlohmann::json::array();
    for (std::size_t s = 0; s < kSlotCount; ++s) {
        const PacketEntry& e = start.entries[s];
        entries.push_back({{"device", kDeviceNames[s]},
                           {"type", e.deviceType},
                           {"version", Version(e.version)},
                           {"variant", e.version.variant},
                           {"length", e.length},
                           {"programmed", start.slotEnabled[s] != 0}});
    }
    nlohmann::json packet = {{"file", start.packet.empty() ? nlohmann::json(nullptr) : nlohmann::json(start.packet)},
                             {"closing_sum", start.closingSum ? nlohmann::json(Hex32(*start.closingSum)) : nullptr},
                             {"entries", entries},
                             {"stand_in", start.standIn}};
    Append({{"record", "update_start"},
            {"id", id_},
            {"started", UtcNow()},
            {"host", platform::HostName()},
            {"program", program_},
            {"version", version_},
            {"camera_serial", start.cameraSerial ? nlohmann::json(*start.cameraSerial) : nullptr},
            {"emulated", start.emulated},
            {"packet", packet}});
}

void UpdateHistoryFile::UpdateEnded(const UpdateEnd& end) {
    if (id_.empty()) return;
    const auto duration = std::chrono::steady_clock::now() - startedAt_;
    nlohmann::json lamps = nlohmann::json::object();
    for (std::size_t s = 0; s < kSlotCount; ++s) lamps[kDeviceNames[s]] = LampColourName(end.slotState[s]);
    nlohmann::json record = {{"record", "update_end"},
                             {"id", id_},
                             {"ended", UtcNow()},
                             {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()},
                             {"result", ResultName(end.result)},
                             {"lamps", lamps}};
    if (end.result != UpdateResult::kSucceeded) {
        record["step"] = end.step;
        record["error_word"] = end.errorWord != 0 ? nlohmann::json(Hex32(end.errorWord)) : nullptr;
    }
    if (!end.verification.empty()) record["verification"] = end.verification;
    Append(record);
    id_.clear();
}

void UpdateHistoryFile::Append(const nlohmann::json& record) {
    warning_.clear();
    if (file_.empty()) {
        warning_ = "no folder may hold it";
        for (std::size_t i = 0; i < passedOver_.size(); ++i) warning_ += (i == 0 ? " (" : "; ") + passedOver_[i];
        if (!passedOver_.empty()) warning_ += ")";
        warning_ += "; set VRDMON_DATA_DIR to a folder of your own. The update is not recorded";
        return;
    }
    // The folder must be the user's own and the file a regular file named there: someone
    // else's link or FIFO would make us write where they choose, or wait for ever.
    std::string why;
    const auto folder = platform::PrivateFolder::Open(file_.parent_path(), &why);
    if (!folder) {
        warning_ = "cannot use " + file_.parent_path().string() + ": " + why + "; the update is not recorded";
        return;
    }
    const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!folder->AppendLine(file_.filename().string().c_str(), line, &why)) {
        warning_ = file_.string() + ": " + why + "; the update is not recorded";
    }
}

HistoryReading ReadUpdateHistory(const std::filesystem::path& file) {
    HistoryReading reading;
    std::string why;
    const std::optional<std::string> text = platform::ReadRegularFile(file, kLargestHistory, &why);
    if (!text) {
        reading.fileMissing = why.empty();
        reading.unreadable = why;
        return reading;
    }
    std::istringstream in(*text);
    std::map<std::string, std::size_t> byId;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        const auto skip = [&](const std::string& reason) {
            reading.warnings.push_back("line " + std::to_string(number) + " skipped: " + reason);
        };
        if (line.size() > kLongestLine) {
            skip("too long");
            continue;
        }
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || !record.is_object() || !record.contains("id") || !record["id"].is_string()) {
            skip("not a history record");
            continue;
        }
        const std::string id = record["id"].get<std::string>();
        const std::string kind = record.value("record", "");
        if (kind == "update_start") {
            byId[id] = reading.entries.size();
            reading.entries.push_back({std::move(record), std::nullopt});
        } else if (kind == "update_end" && byId.count(id) != 0 && !reading.entries[byId[id]].end) {
            reading.entries[byId[id]].end = std::move(record);
        } else {
            skip("an end without its start, or a record of unknown kind");
        }
    }
    return reading;
}

}  // namespace vrdmon
