#include "programmer/library_binding/library_error_messages.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <mutex>
#include <optional>

#include "usblib/include/tz3_usb.h"

namespace vrdmon {
namespace {

// Never destroyed: the library may report an error while the program ends, after the
// program's own static objects are gone.
struct Heard {
    std::mutex lock;
    std::optional<std::string> first;
};
Heard& TheHeard() {
    static Heard* heard = new Heard;
    return *heard;
}

void OnLibraryError(const char* text) {
    if (text == nullptr) return;
    Heard& heard = TheHeard();
    std::lock_guard<std::mutex> guard(heard.lock);
    if (!heard.first) heard.first = text;
}

// The library's flags: report errors, and to the callback.
constexpr uint32_t kShowErrors = 0x1;
constexpr uint32_t kShowCallback = 0x4;

std::string_view NextWord(std::string_view text) { return text.substr(0, text.find(' ')); }

bool IsTimeOfDay(std::string_view word) {
    // hh:mm:ss.mmm
    if (word.size() != 12) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(word[i])) != 0;
        if (i == 2 || i == 5 ? word[i] != ':' : i == 8 ? word[i] != '.' : !digit) return false;
    }
    return true;
}

bool IsElapsedColumn(std::string_view word) {
    return word.size() > 2 && word.substr(word.size() - 2) == "ms" &&
           word.find_first_not_of("0123456789") == word.size() - 2;
}

}  // namespace

void ListenToLibraryErrorMessages(const platform::SharedLibrary& module) {
    const auto enable = std::bit_cast<decltype(&::Enable_Error_Messages)>(module.FindExport("Enable_Error_Messages"));
    if (enable != nullptr) enable(kShowErrors | kShowCallback, OnLibraryError);
    ForgetLibraryErrorMessages();
}

void ForgetLibraryErrorMessages() {
    Heard& heard = TheHeard();
    std::lock_guard<std::mutex> guard(heard.lock);
    heard.first.reset();
}

std::string FirstLibraryErrorMessage() {
    Heard& heard = TheHeard();
    std::lock_guard<std::mutex> guard(heard.lock);
    return heard.first ? WithoutLogPrefix(*heard.first) : std::string();
}

std::string WithoutLogPrefix(std::string_view line) {
    // "ERROR 12:34:56.789 [000012ms ]<handle> <message>"
    std::string_view rest = line;
    if (NextWord(rest) != "ERROR") return std::string(line);
    rest.remove_prefix(std::min(rest.size(), std::size_t{6}));
    if (!IsTimeOfDay(NextWord(rest))) return std::string(line);
    rest.remove_prefix(std::min(rest.size(), std::size_t{13}));
    if (IsElapsedColumn(NextWord(rest))) rest.remove_prefix(std::min(rest.size(), NextWord(rest).size() + 1));
    const std::size_t handleEnd = rest.find(' ');
    if (handleEnd == std::string_view::npos) return std::string(line);
    rest.remove_prefix(handleEnd + 1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace vrdmon
