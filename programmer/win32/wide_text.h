#pragma once
// Text between the program (UTF-8, or the log's Windows-1252 items through
// CTextBox::ItemUtf8) and the wide-character window functions.
#include <string>
#include <string_view>

namespace vrdmon::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace vrdmon::win32
