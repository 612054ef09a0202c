#include "programmer/cli/history_command.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "programmer/cli/exit_codes.h"
#include "programmer/engine/stand_in_packet.h"
#include "programmer/engine/update_history.h"

namespace vrdmon::cli {
namespace {

struct HistoryOptions {
    std::optional<uint32_t> serial;
    bool json = false;
};

std::string Text(const nlohmann::json& value, const char* none = "-") {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return std::to_string(value.get<int64_t>());
    return none;
}

nlohmann::json Field(const nlohmann::json& object, const char* key) {
    return object.is_object() && object.contains(key) ? object[key] : nlohmann::json(nullptr);
}

std::string Result(const HistoryEntry& e) {
    if (!e.end) return "UNFINISHED";
    const std::string result = Text(Field(*e.end, "result"), "?");
    // The update wrote everything and the reading back found it there.
    if (result == "succeeded" && Text(Field(*e.end, "verification"), "") == "matches") return "verified";
    return result;
}

std::string Duration(const HistoryEntry& e) {
    if (!e.end) return "-";
    const nlohmann::json ms = Field(*e.end, "duration_ms");
    if (!ms.is_number()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms.get<double>() / 1000.0);
    return text;
}

std::string Packet(const HistoryEntry& e) {
    const nlohmann::json packet = Field(e.start, "packet");
    std::string text = Field(packet, "file").is_string() ? Field(packet, "file").get<std::string>() : "built in";
    const nlohmann::json entries = Field(packet, "entries");
    if (entries.is_array()) {
        std::string versions;
        for (const auto& entry : entries) {
            if (!Field(entry, "programmed").is_boolean() || !Field(entry, "programmed").get<bool>()) continue;
            versions += (versions.empty() ? "" : " ") + Text(Field(entry, "version"), "?");
        }
        if (!versions.empty()) text += " (" + versions + ")";
    }
    if (Field(packet, "stand_in").is_boolean() && Field(packet, "stand_in").get<bool>()) text += kStandInVersionNote;
    return text;
}

std::string Outcome(const HistoryEntry& e) {
    if (!e.end || Text(Field(*e.end, "result")) == "succeeded") return "";
    std::string text = Text(Field(*e.end, "step"), "");
    if (Field(*e.end, "error_word").is_string()) text += " " + Field(*e.end, "error_word").get<std::string>();
    return text;
}

bool OfSerial(const HistoryEntry& e, std::optional<uint32_t> serial) {
    if (!serial) return true;
    const nlohmann::json value = Field(e.start, "camera_serial");
    return value.is_number_unsigned() && value.get<uint32_t>() == *serial;
}

void ShowHistory(const HistoryOptions& options) {
    const UpdateHistoryLocation location = DefaultUpdateHistoryLocation();
    const std::filesystem::path& file = location.file;
    if (file.empty()) {
        std::string why;
        for (const std::string& p : location.passedOver) why += (why.empty() ? "" : "; ") + p;
        std::fprintf(stderr, "vrdmon-cli history: no folder may hold the update history (%s); set VRDMON_DATA_DIR\n",
                     why.c_str());
        ExitWith(kExitFailure);
    }
    if (!location.Note().empty()) std::fprintf(stderr, "vrdmon-cli history: %s\n", location.Note().c_str());
    const HistoryReading reading = ReadUpdateHistory(file);
    if (!reading.unreadable.empty()) {
        std::fprintf(stderr, "vrdmon-cli history: %s cannot be read: %s\n", file.string().c_str(),
                     reading.unreadable.c_str());
        ExitWith(kExitFailure);
    }
    for (const std::string& warning : reading.warnings) {
        std::fprintf(stderr, "vrdmon-cli history: warning: %s: %s\n", file.string().c_str(), warning.c_str());
    }
    if (!options.json && reading.entries.empty()) {
        std::printf("No update has been recorded in %s.\n", file.string().c_str());
        return;
    }
    if (!options.json) {
        std::printf("%-20s %-9s %-17s %-12s %-10s %-11s %s\n", "started (UTC)", "duration", "program", "host", "serial",
                    "result", "packet / where it stopped");
    }
    for (const HistoryEntry& e : reading.entries) {
        if (!OfSerial(e, options.serial)) continue;
        if (options.json) {
            nlohmann::json event = e.start;
            event["event"] = "update";
            event.erase("record");
            event["result"] = e.end ? Field(*e.end, "result") : nlohmann::json("unfinished");
            if (e.end) {
                for (const char* key : {"ended", "duration_ms", "lamps", "step", "error_word", "verification"}) {
                    if (e.end->contains(key)) event[key] = (*e.end)[key];
                }
            }
            std::printf("%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            continue;
        }
        const std::string program = Text(Field(e.start, "program")) + " " + Text(Field(e.start, "version"), "");
        std::printf("%-20s %-9s %-17s %-12s %-10s %-11s %s", Text(Field(e.start, "started")).c_str(), Duration(e).c_str(),
                    program.c_str(), Text(Field(e.start, "host")).c_str(), Text(Field(e.start, "camera_serial")).c_str(),
                    Result(e).c_str(), Packet(e).c_str());
        const std::string outcome = Outcome(e);
        if (!outcome.empty()) std::printf(" / %s", outcome.c_str());
        if (Field(e.start, "emulated").is_boolean() && Field(e.start, "emulated").get<bool>()) {
            std::printf(" [emulated camera]");
        }
        std::printf("\n");
    }
}

}  // namespace

void AddHistoryCommand(CLI::App& app) {
    auto options = std::make_shared<HistoryOptions>();
    CLI::App* command = app.add_subcommand("history", "List the updates recorded on this station, newest last");
    command->add_option("--serial", options->serial, "Only the updates of the camera with this serial number")
        ->option_text("S");
    command->add_flag("--json", options->json, "Write one JSON object per update");
    command->callback([options] { ShowHistory(*options); });
}

}  // namespace vrdmon::cli
