// UTF-8, the text of every part of this system, and UTF-16, what the W calls
// of the Win32 API take (file names, window texts).
#pragma once

#include <string>
#include <string_view>

namespace comdireta {

std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

}  // namespace comdireta
