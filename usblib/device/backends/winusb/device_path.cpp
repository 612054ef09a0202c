#include "usblib/device/backends/winusb/device_path.h"

#include <algorithm>
#include <cwctype>

namespace usbdev {

namespace {

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Four hexadecimal digits after `key` in `text`.
std::optional<uint16_t> HexAfter(const std::wstring& text, const std::wstring& key) {
    const std::size_t at = text.find(key);
    if (at == std::wstring::npos || at + key.size() + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
        const wchar_t c = text[i];
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9') {
            digit = static_cast<unsigned>(c - L'0');
        } else if (c >= L'a' && c <= L'f') {
            digit = static_cast<unsigned>(c - L'a' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<PathIds> IdsOfDevicePath(const std::wstring& path) {
    const std::wstring lower = Lower(path);
    const std::optional<uint16_t> vendor = HexAfter(lower, L"vid_");
    const std::optional<uint16_t> product = HexAfter(lower, L"&pid_");
    if (!vendor || !product) return std::nullopt;
    return PathIds{*vendor, *product};
}

std::string InstanceOfDevicePath(const std::wstring& path) {
    std::wstring instance = path;
    const std::wstring prefix = L"\\\\?\\";
    if (instance.compare(0, prefix.size(), prefix) == 0) instance.erase(0, prefix.size());
    const std::size_t classPart = instance.rfind(L"#{");
    if (classPart != std::wstring::npos) instance.erase(classPart);
    std::replace(instance.begin(), instance.end(), L'#', L'\\');
    std::transform(instance.begin(), instance.end(), instance.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    // Device paths are ASCII.
    std::string text;
    for (wchar_t c : instance) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

std::string SerialOfDevicePath(const std::wstring& path) {
    const std::size_t ids = path.find(L'#');
    const std::size_t start = ids == std::wstring::npos ? ids : path.find(L'#', ids + 1);
    if (start == std::wstring::npos) return {};
    const std::size_t end = path.find(L'#', start + 1);
    const std::wstring instance = path.substr(start + 1, end == std::wstring::npos ? end : end - start - 1);
    if (instance.empty() || instance.find(L'&') != std::wstring::npos) return {};
    std::string text;
    for (wchar_t c : instance) text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

bool DevicePathLess(const std::wstring& a, const std::wstring& b) { return Lower(a) < Lower(b); }

}  // namespace usbdev
