#pragma once
// The programmer window as a terminal shows it: the message log streamed as it is
// written, one progress bar per device on a status line (plain progress lines when
// the output is not a terminal), and each device's lamp when its state changes. With
// --json every event is one JSON object on its own line instead, for scripts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "programmer/engine/device_slots.h"
#include "programmer/engine/programmer_view.h"

namespace vrdmon::cli {

enum class OutputMode { kPlain, kTerminal, kJson };

// kJson when asked for, else kTerminal when `out` is a terminal that can move its
// cursor (not TERM=dumb), else kPlain.
OutputMode ChooseOutputMode(bool json, std::FILE* out);

class TerminalView final : public ProgrammerView {
public:
    explicit TerminalView(OutputMode mode, std::FILE* out = stdout, std::FILE* err = stderr);

    void TextWritten(std::string_view utf8Text) override;
    void SetProgressPosition(int slot, int position) override;
    void SlotStateChanged(int slot, uint32_t state) override;
    void MessageBox(std::string_view title, std::string_view text, MessageBoxIcon icon) override;

    // Ends an open log line and the status line.
    void Finish();
    // A message of the front end itself (not of the log), e.g. why nothing ran.
    void Note(const std::string& text);
    // Says, before anything else, when the cameras are emulated ones, and marks the
    // result "emulated" then.
    void NoteEmulatedCamera();
    // Says so of the emulated camera on a real USB stack, once it has been opened.
    void NoteEmulatedCameraOnUsb();
    // The closing event: in JSON one "result" object with `details` merged in; as text,
    // the lamps of the devices that were programmed.
    void Result(bool succeeded, nlohmann::json details = nlohmann::json::object());

    OutputMode Mode() const { return mode_; }
    // One JSON event line (JSON mode only; the other modes ignore it).
    void Event(const nlohmann::json& event);

private:
    void Emit(nlohmann::json event);
    void EmitLogLine(const std::string& line);
    void ClearStatusLine();
    void DrawStatusLine();
    void PlainLine(const std::string& text);
    std::string Coloured(const char* colour, const std::string& text) const;

    OutputMode mode_;
    std::FILE* out_;
    std::FILE* err_;
    std::string openLine_;        // JSON and terminal: log text after the last line end
    bool plainLineOpen_ = false;  // plain: the log's last text did not end its line
    std::array<int, kSlotCount> position_{};
    std::array<uint32_t, kSlotCount> state_{};
    std::array<bool, kSlotCount> touched_{};  // the update reached this slot
    bool statusShown_ = false;
    bool colour_ = false;    // the lamps in colour (a terminal that wants them)
    bool emulated_ = false;  // the command acts on an emulated camera
};

// Colour on a terminal unless NO_COLOR is set (to anything but empty) or TERM=dumb.
bool ColourWanted();

}  // namespace vrdmon::cli
