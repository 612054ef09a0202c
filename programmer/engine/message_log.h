#pragma once
// The message log's content and line logic, free of any window system: a console-like
// list of lines fed by printf-style writes. "\n" ends a line; text without one leaves
// the last line open and the next write continues it. The list keeps at most 219 lines
// after any write (trimmed to the newest 204), and no line is longer than 199
// characters: longer text is carried on in a further line, never cut. A view shows the
// items (the Qt list box of vrdmon, the terminal of vrdmon-cli).
//
// Text is kept in the program's 8-bit encoding (Windows-1252: µ is the byte 0xB5);
// ItemUtf8 converts an item for display. Used on one thread only.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace vrdmon {

class CTextBox {
public:
    static constexpr std::size_t kMaxLineLength = 199;  // characters of one item
    static constexpr std::size_t kTrimAt = 220;          // a write reaching this many items trims
    static constexpr std::size_t kKeepAfterTrim = 204;

    // Called after every write and ClearText with the box and the text just written
    // (empty for ClearText), in the program's encoding.
    using Listener = std::function<void(const CTextBox&, std::string_view written)>;

    void SetListener(Listener listener) { listener_ = std::move(listener); }

    const std::deque<std::string>& Items() const { return items_; }
    std::size_t Count() const { return items_.size(); }
    std::string ItemUtf8(std::size_t index) const;
    // 1: the last item is finished and the next text starts a new one. 0: it is open.
    bool LineComplete() const { return lineComplete_; }

    // Appends already formatted text (the body of TextBoxPrint).
    void Append(std::string_view message);
    void Clear();

private:
    void AddItem(std::string_view text);
    void Notify(std::string_view written) const;

    std::deque<std::string> items_;
    bool lineComplete_ = true;
    Listener listener_;
};

// Formats by the printf rules and appends the result to the log. The text is formatted
// into a 200-byte buffer; a longer message is formatted again at its full length.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void TextBoxPrint(CTextBox& box, const char* format, ...);

// Deletes every item and marks the line as complete.
void ClearText(CTextBox& box);

}  // namespace vrdmon
