#include "programmer/engine/message_log.h"

#include <cstdarg>
#include <cstdio>

#include "programmer/engine/text_encoding.h"

namespace vrdmon {

std::string CTextBox::ItemUtf8(std::size_t index) const { return Windows1252ToUtf8(items_.at(index)); }

// A line longer than an item can hold goes on in further items, so nothing is lost.
void CTextBox::AddItem(std::string_view text) {
    do {
        const std::string_view piece = text.substr(0, kMaxLineLength);
        items_.emplace_back(piece);
        text.remove_prefix(piece.size());
    } while (!text.empty());
}

void CTextBox::Append(std::string_view message) {
    std::string work;
    if (lineComplete_) {
        work.assign(message);
    } else {
        work = std::move(items_.back());
        items_.pop_back();
        work.append(message);
    }

    std::string_view rest = work;
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        AddItem(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    lineComplete_ = rest.empty();
    if (!rest.empty()) AddItem(rest);

    if (items_.size() >= kTrimAt) items_.erase(items_.begin(), items_.end() - kKeepAfterTrim);
    Notify(message);
}

void CTextBox::Clear() {
    items_.clear();
    lineComplete_ = true;
    Notify({});
}

void CTextBox::Notify(std::string_view written) const {
    if (listener_) listener_(*this, written);
}

void TextBoxPrint(CTextBox& box, const char* format, ...) {
    char buffer[200];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        va_end(again);
        box.Append(std::string_view(buffer, static_cast<std::size_t>(length)));
        return;
    }
    // Longer than the operator's message buffer: format it whole rather than cut it.
    std::string message(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, again);
    va_end(again);
    message.pop_back();
    box.Append(message);
}

void ClearText(CTextBox& box) { box.Clear(); }

}  // namespace vrdmon
