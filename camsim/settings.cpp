#include "camsim/settings.h"

#include <charconv>

#include "platform/user_data_folder.h"

namespace camsim {
namespace {

bool Fail(std::string* error, std::string why) {
    if (error != nullptr) *error = std::move(why);
    return false;
}

std::optional<uint32_t> ParseNumber(std::string_view text, int base = 10) {
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint32_t> ParseHexWord(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.size() > 8) return std::nullopt;
    return ParseNumber(text, 16);
}

std::optional<FaultKind> ParseFaultKind(std::string_view kind, std::string_view* argument) {
    const auto eq = kind.find('=');
    std::string_view name = kind.substr(0, eq);
    *argument = eq == std::string_view::npos ? std::string_view{} : kind.substr(eq + 1);
    const bool hasArgument = eq != std::string_view::npos;
    if (name == "error" && hasArgument) return FaultKind::Error;
    if (name == "slow" && hasArgument) return FaultKind::Slow;
    if (hasArgument) return std::nullopt;
    if (name == "drop") return FaultKind::Drop;
    if (name == "badsum") return FaultKind::BadSum;
    if (name == "unplug") return FaultKind::Unplug;
    return std::nullopt;
}

bool ParseImageSize(std::string_view value, Settings& settings) {
    const auto x = value.find('x');
    if (x == std::string_view::npos) return false;
    auto width = ParseNumber(value.substr(0, x));
    auto height = ParseNumber(value.substr(x + 1));
    constexpr uint32_t kMaxSide = 16384;
    if (!width || !height || *width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) return false;
    settings.imageWidth = *width;
    settings.imageHeight = *height;
    return true;
}

// The key becomes part of file and object names: short, and nothing that could leave
// the folder or be read as another part of a name.
bool ValidBusKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxBusKeyLength) return false;
    for (const char c : key) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool ParseFaults(std::string_view value, Settings& settings, std::string* error) {
    while (!value.empty()) {
        const auto semicolon = value.find(';');
        std::string_view item = value.substr(0, semicolon);
        value = semicolon == std::string_view::npos ? std::string_view{} : value.substr(semicolon + 1);
        if (item.empty()) continue;
        auto rule = ParseFaultRule(item, error);
        if (!rule) return false;
        settings.faults.push_back(*rule);
    }
    return true;
}

// Applies one key=value item; false (with the reason) for an unknown key or a bad value.
bool ApplyItem(std::string_view key, std::string_view value, Settings& settings, std::string* error) {
    auto bad = [&] { return Fail(error, "bad value for " + std::string(key) + ": \"" + std::string(value) + "\""); };
    if (key == "cameras") {
        auto n = ParseNumber(value);
        if (!n || *n > static_cast<uint32_t>(kMaxCameras)) return bad();
        settings.cameras = static_cast<int>(*n);
    } else if (key == "serial") {
        auto n = ParseNumber(value);
        if (!n) return bad();
        settings.serial = *n;
    } else if (key == "timing") {
        if (value == "fast") settings.timing = Timing::Fast;
        else if (value == "realistic") settings.timing = Timing::Realistic;
        else return bad();
    } else if (key == "reboot_ms") {
        auto n = ParseNumber(value);
        if (!n) return bad();
        settings.rebootMs = *n;
    } else if (key == "image") {
        if (!ParseImageSize(value, settings)) return bad();
    } else if (key == "motion") {
        if (value == "none") settings.motion = Motion::None;
        else if (value == "bar") settings.motion = Motion::Bar;
        else return bad();
    } else if (key == "flash") {
        if (value.empty()) return bad();
        if (value == "none") settings.factoryEachProcess = true;
        else settings.flashDir = value;
    } else if (key == "trace") {
        if (value.empty()) return bad();
        settings.traceFile = value;
    } else if (key == "bus") {
        if (!ValidBusKey(value)) return bad();
        settings.busKey = value;
    } else if (key == "clock_end_hold_ms") {
        auto n = ParseNumber(value);
        if (!n || *n > kMaxClockEndHoldMs) return bad();
        settings.clockEndHoldMs = *n;
    } else if (key == "fault") {
        return ParseFaults(value, settings, error);
    } else {
        return Fail(error, "unknown key \"" + std::string(key) + "\"");
    }
    return true;
}

}  // namespace

uint32_t Settings::RebootMs() const {
    if (rebootMs) return *rebootMs;
    return timing == Timing::Realistic ? kRealisticRebootMs : kFastRebootMs;
}

std::string MemoryFolderOf(const Settings& settings) {
    if (!settings.flashDir.empty()) return settings.flashDir;
    if (settings.factoryEachProcess || !settings.busKey.empty()) return {};
    const std::filesystem::path session = platform::LoginSessionFolder();
    return session.empty() ? std::string() : (session / kSessionMemorySubfolder).string();
}

std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error) {
    auto bad = [&] {
        Fail(error, "bad fault rule \"" + std::string(text) + "\" (expected CODE@N:KIND)");
        return std::nullopt;
    };
    const auto at = text.find('@');
    const auto colon = text.find(':', at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || colon == std::string_view::npos) return bad();
    std::string_view codeText = text.substr(0, at);
    std::string_view countText = text.substr(at + 1, colon - at - 1);
    std::string_view argument;
    auto kind = ParseFaultKind(text.substr(colon + 1), &argument);
    auto code = codeText.size() == 4 ? ParseNumber(codeText, 16) : std::nullopt;
    if (!code || !kind) return bad();

    FaultRule rule;
    rule.code = static_cast<uint16_t>(*code);
    rule.kind = *kind;
    if (countText != "*") {
        auto n = ParseNumber(countText);
        if (!n || *n == 0) return bad();
        rule.nth = *n;
    }
    if (rule.kind == FaultKind::Error) {
        auto word = ParseHexWord(argument);
        if (!word || *word == 0) return bad();
        rule.value = *word;
    } else if (rule.kind == FaultKind::Slow) {
        auto ms = ParseNumber(argument);
        if (!ms || *ms > kMaxSlowMs) return bad();
        rule.value = *ms;
    }
    return rule;
}

std::optional<Settings> ParseSettings(std::string_view text, std::string* error) {
    Settings settings;
    if (text.empty() || text == "1") return settings;
    std::vector<std::string_view> seen;
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            Fail(error, "item \"" + std::string(item) + "\" is not key=value");
            return std::nullopt;
        }
        std::string_view key = item.substr(0, eq);
        for (auto k : seen) {
            if (k == key) {
                Fail(error, "key \"" + std::string(key) + "\" given twice");
                return std::nullopt;
            }
        }
        seen.push_back(key);
        if (!ApplyItem(key, item.substr(eq + 1), settings, error)) return std::nullopt;
    }
    return settings;
}

}  // namespace camsim
