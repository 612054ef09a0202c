#include "programmer/cli/terminal_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camsim/settings.h"
#include "platform/terminal.h"
#include "programmer/library_binding/emulated_camera.h"

namespace vrdmon::cli {
namespace {

constexpr int kBarWidth = 10;
constexpr int kNoPosition = -1;  // no position shown since the slot turned busy
const char* const kGreen = "\033[32m";
const char* const kRed = "\033[31m";
const char* const kReset = "\033[0m";

bool DumbTerminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Where the emulated camera keeps what a command wrote, said with the note that the
// camera is emulated: a camera that starts from the factory state in each command
// does not hold the update of the command before (verify would fail).
std::string EmulatedMemoriesText() {
    const char* text = std::getenv("TZ3_USB_SIM");
    const std::optional<camsim::Settings> settings = text != nullptr ? camsim::ParseSettings(text) : std::nullopt;
    if (!settings) return {};
    const std::string folder = camsim::MemoryFolderOf(*settings);
    if (folder.empty()) {
        return "; it starts from its factory state in each command (TZ3_USB_SIM=flash=DIR keeps its memories)";
    }
    if (!settings->flashDir.empty()) return "; its memories are kept in " + folder;
    return "; its memories are kept in " + folder +
           " until you log out (TZ3_USB_SIM=flash=none starts each command from the factory state)";
}

}  // namespace

bool ColourWanted() {
    const char* noColour = std::getenv("NO_COLOR");
    return (noColour == nullptr || *noColour == '\0') && !DumbTerminal();
}

OutputMode ChooseOutputMode(bool json, std::FILE* out) {
    if (json) return OutputMode::kJson;
    return platform::IsTerminal(out) && !DumbTerminal() ? OutputMode::kTerminal : OutputMode::kPlain;
}

TerminalView::TerminalView(OutputMode mode, std::FILE* out, std::FILE* err)
    : mode_(mode), out_(out), err_(err), colour_(mode == OutputMode::kTerminal && ColourWanted()) {}

void TerminalView::NoteEmulatedCamera() {
    if (!CamerasAreEmulated()) return;
    emulated_ = true;
    Note("emulated camera (TZ3_USB_SIM is set): no real camera is used" + EmulatedMemoriesText());
}

void TerminalView::NoteEmulatedCameraOnUsb() {
    if (emulated_) return;
    emulated_ = true;
    Note("emulated camera on USB (tz3-usbip-camera): no real camera is used");
}

void TerminalView::Emit(nlohmann::json event) {
    std::fprintf(out_, "%s\n", event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(out_);
}

void TerminalView::Event(const nlohmann::json& event) {
    if (mode_ == OutputMode::kJson) Emit(event);
}

void TerminalView::EmitLogLine(const std::string& line) { Emit({{"event", "log"}, {"line", line}}); }

void TerminalView::TextWritten(std::string_view utf8Text) {
    if (mode_ == OutputMode::kPlain) {
        std::fwrite(utf8Text.data(), 1, utf8Text.size(), out_);
        if (!utf8Text.empty()) plainLineOpen_ = utf8Text.back() != '\n';
        std::fflush(out_);
        return;
    }
    // JSON and the terminal take whole lines; an open line waits for its end.
    openLine_.append(utf8Text);
    std::size_t end;
    std::string lines;
    while ((end = openLine_.find('\n')) != std::string::npos) {
        if (mode_ == OutputMode::kJson) {
            EmitLogLine(openLine_.substr(0, end));
        } else {
            lines.append(openLine_, 0, end + 1);
        }
        openLine_.erase(0, end + 1);
    }
    if (!lines.empty()) {
        ClearStatusLine();
        std::fputs(lines.c_str(), out_);
        DrawStatusLine();
    }
}

void TerminalView::SetProgressPosition(int slot, int position) {
    if (position_[slot] == position) return;
    const int before = position_[slot];
    position_[slot] = position;
    touched_[slot] = true;
    switch (mode_) {
        case OutputMode::kJson:
            Emit({{"event", "progress"}, {"slot", slot}, {"device", kDeviceNames[slot]}, {"position", position}});
            break;
        case OutputMode::kTerminal:
            DrawStatusLine();
            break;
        case OutputMode::kPlain:
            if (before < 0 || position / 10 != before / 10) {
                PlainLine(std::string("[") + kDeviceNames[slot] + "] " + std::to_string(position) + "%");
            }
            break;
    }
}

void TerminalView::SlotStateChanged(int slot, uint32_t state) {
    state_[slot] = state;
    if (state != slot_state::kIdle) touched_[slot] = true;
    if (state == slot_state::kBusy) position_[slot] = kNoPosition;
    switch (mode_) {
        case OutputMode::kJson:
            Emit({{"event", "slot_state"}, {"slot", slot}, {"device", kDeviceNames[slot]}, {"state", state},
                  {"lamp", LampColourName(state)}});
            break;
        case OutputMode::kTerminal:
            DrawStatusLine();
            break;
        case OutputMode::kPlain:
            if (state == slot_state::kDone || state == slot_state::kFailed) {
                PlainLine(std::string("[") + kDeviceNames[slot] + "] lamp " + LampColourName(state));
            }
            break;
    }
}

void TerminalView::MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) {
    if (mode_ == OutputMode::kJson) {
        const char* kind = icon == MessageBoxIcon::kWarning ? "warning" : icon == MessageBoxIcon::kError ? "error" : "information";
        Emit({{"event", "message_box"}, {"title", title}, {"text", text}, {"icon", kind}});
        return;
    }
    ClearStatusLine();
    std::fprintf(err_, "%.*s %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
                 text.data());
    DrawStatusLine();
}

void TerminalView::Note(const std::string& text) {
    if (mode_ == OutputMode::kJson) {
        Emit({{"event", "note"}, {"text", text}});
        return;
    }
    ClearStatusLine();
    std::fprintf(err_, "vrdmon-cli: %s\n", text.c_str());
    DrawStatusLine();
}

void TerminalView::PlainLine(const std::string& text) {
    if (plainLineOpen_) std::fputc('\n', out_);
    plainLineOpen_ = false;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void TerminalView::ClearStatusLine() {
    if (!statusShown_) return;
    std::fputs("\r\033[K", out_);
    statusShown_ = false;
}

std::string TerminalView::Coloured(const char* colour, const std::string& text) const {
    return colour_ ? colour + text + kReset : text;
}

void TerminalView::DrawStatusLine() {
    // The bars appear once the update has reached a device.
    if (mode_ != OutputMode::kTerminal || std::none_of(touched_.begin(), touched_.end(), [](bool t) { return t; })) return;
    std::string line = "\r\033[K";
    for (std::size_t s = 0; s < kSlotCount; ++s) {
        if (s > 0) line += "  ";
        line += kDeviceNames[s];
        line += " [";
        const uint32_t state = state_[s];
        if (state == slot_state::kBusy) {
            const int position = std::max(position_[s], 0);
            const int filled = position * kBarWidth / 100;
            line += std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(kBarWidth - filled), ' ');
            line += "] " + std::to_string(position) + "%";
        } else if (state == slot_state::kDone) {
            line += Coloured(kGreen, "    ok    ") + "]";
        } else if (state == slot_state::kFailed) {
            line += Coloured(kRed, "  FAILED  ") + "]";
        } else {
            line += std::string(kBarWidth, '.') + "]";
        }
    }
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    statusShown_ = true;
}

void TerminalView::Finish() {
    if (plainLineOpen_) {
        std::fputc('\n', out_);
        plainLineOpen_ = false;
    }
    if (!openLine_.empty()) {
        if (mode_ == OutputMode::kJson) {
            EmitLogLine(openLine_);
        } else {
            ClearStatusLine();
            std::fputs(openLine_.c_str(), out_);
            std::fputc('\n', out_);
        }
        openLine_.clear();
    }
    if (statusShown_) {
        std::fputc('\n', out_);
        statusShown_ = false;
    }
    std::fflush(out_);
}

void TerminalView::Result(bool succeeded, nlohmann::json details) {
    Finish();
    nlohmann::json lamps = nlohmann::json::object();
    for (std::size_t s = 0; s < kSlotCount; ++s) {
        if (touched_[s]) lamps[kDeviceNames[s]] = LampColourName(state_[s]);
    }
    if (mode_ == OutputMode::kJson) {
        nlohmann::json event = {{"event", "result"}, {"succeeded", succeeded}};
        if (emulated_) event["emulated"] = true;
        if (!lamps.empty()) event["lamps"] = lamps;
        event.update(details);
        Emit(event);
        return;
    }
    std::string line = succeeded ? "Result: succeeded" : "Result: FAILED";
    for (auto& [device, lamp] : lamps.items()) line += "; " + device + " " + lamp.get<std::string>();
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

}  // namespace vrdmon::cli
