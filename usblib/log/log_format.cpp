#include "usblib/log/log_format.h"

#include <sys/types.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

namespace tz3usb {
namespace {

// A wint_t passed through "..." arrives as an int where it is narrower (Windows).
using PromotedWint = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;

constexpr int kPointerDigits = static_cast<int>(2 * sizeof(void*));

class Output {
public:
    Output(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {
        if (capacity_ > 0) out_[0] = '\0';
    }
    bool Full() const { return capacity_ == 0 || length_ + 1 >= capacity_; }
    void Text(const char* text, std::size_t count) {
        if (capacity_ == 0) return;
        const std::size_t room = capacity_ - 1 - length_;
        const std::size_t taken = count < room ? count : room;
        std::memcpy(out_ + length_, text, taken);
        length_ += taken;
        out_[length_] = '\0';
    }
// One conversion at a time, each with a pattern that the parser below has taken apart and
// checked against the argument's type, so the non-literal format is safe here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    template <typename... Values>
    void Converted(const std::string& pattern, Values... values) {
        if (Full()) return;
        const int written = std::snprintf(out_ + length_, capacity_ - length_, pattern.c_str(), values...);
        if (written > 0) length_ += std::min(static_cast<std::size_t>(written), capacity_ - 1 - length_);
    }
#pragma GCC diagnostic pop
    std::size_t Length() const { return length_; }

private:
    char* out_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

// One conversion: its head ("%", flags, width and precision, a "*" already replaced by
// its argument), the length modifier, and the conversion letter.
struct Conversion {
    std::string head;
    std::string length;
    char letter = '\0';
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }

// Parses the conversion at `format` (just behind its '%'), taking "*" arguments;
// returns the character behind it, or nullptr when the format ends inside it.
const char* ParseConversion(const char* format, va_list& args, Conversion& c) {
    c.head = "%";
    while (IsFlag(*format)) c.head += *format++;
    auto number = [&] {
        if (*format == '*') {
            c.head += std::to_string(va_arg(args, int));
            ++format;
        }
        while (*format >= '0' && *format <= '9') c.head += *format++;
    };
    number();
    if (*format == '.') {
        c.head += *format++;
        number();
    }
    while (std::strchr("hljztLq", *format) != nullptr && *format != '\0') c.length += *format++;
    if (*format == '\0') return nullptr;
    c.letter = *format++;
    return format;
}

template <typename Signed>
void SignedValue(Output& out, const std::string& pattern, va_list& args) {
    out.Converted(pattern, static_cast<Signed>(va_arg(args, Signed)));
}

void Integer(Output& out, const Conversion& c, va_list& args) {
    const bool isSigned = c.letter == 'd' || c.letter == 'i';
    const std::string pattern = c.head + c.length + c.letter;
    const std::string& n = c.length;
    if (n == "l") {
        if (isSigned) SignedValue<long>(out, pattern, args);
        else SignedValue<unsigned long>(out, pattern, args);
    } else if (n == "ll" || n == "q") {
        const std::string llPattern = c.head + "ll" + c.letter;
        if (isSigned) SignedValue<long long>(out, llPattern, args);
        else SignedValue<unsigned long long>(out, llPattern, args);
    } else if (n == "j") {
        if (isSigned) SignedValue<intmax_t>(out, pattern, args);
        else SignedValue<uintmax_t>(out, pattern, args);
    } else if (n == "z") {
        if (isSigned) SignedValue<ssize_t>(out, pattern, args);
        else SignedValue<size_t>(out, pattern, args);
    } else if (n == "t") {
        SignedValue<ptrdiff_t>(out, pattern, args);
    } else {
        // hh, h and none all arrive as int; the pattern narrows them.
        if (isSigned) SignedValue<int>(out, pattern, args);
        else SignedValue<unsigned int>(out, pattern, args);
    }
}

void Pointer(Output& out, va_list& args) {
    const auto value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
    out.Converted("%0*" PRIXPTR, kPointerDigits, value);
}

}  // namespace

std::size_t FormatLogText(char* out, std::size_t capacity, const char* format, va_list args) {
    Output output(out, capacity);
    va_list rest;
    va_copy(rest, args);
    while (*format != '\0' && !output.Full()) {
        const char* percent = std::strchr(format, '%');
        if (percent == nullptr) {
            output.Text(format, std::strlen(format));
            break;
        }
        output.Text(format, static_cast<std::size_t>(percent - format));
        if (percent[1] == '%') {
            output.Text("%", 1);
            format = percent + 2;
            continue;
        }
        Conversion c;
        const char* next = ParseConversion(percent + 1, rest, c);
        if (next == nullptr) {
            output.Text(percent, std::strlen(percent));
            break;
        }
        switch (c.letter) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
                Integer(output, c, rest);
                break;
            case 'c':
                if (c.length == "l") output.Converted(c.head + "lc", static_cast<wint_t>(va_arg(rest, PromotedWint)));
                else output.Converted(c.head + "c", va_arg(rest, int));
                break;
            case 's':
                if (c.length == "l") output.Converted(c.head + "ls", va_arg(rest, const wchar_t*));
                else output.Converted(c.head + "s", va_arg(rest, const char*));
                break;
            case 'p':
                Pointer(output, rest);
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (c.length == "L") output.Converted(c.head + "L" + c.letter, va_arg(rest, long double));
                else output.Converted(c.head + c.letter, va_arg(rest, double));
                break;
            case 'n':
                // Nothing is ever written through a pointer from a format.
                (void)va_arg(rest, void*);
                break;
            default:
                // Not a conversion: shown as it stands, no argument taken.
                output.Text(percent, static_cast<std::size_t>(next - percent));
                break;
        }
        format = next;
    }
    va_end(rest);
    return output.Length();
}

}  // namespace tz3usb
