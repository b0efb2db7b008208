// How the window draws printer bytes and words its boxes, as UTF-8 text
// that each front end hands to its toolkit unchanged.
#pragma once

#include <string>
#include <string_view>

namespace comdireta::form {

// The bytes as they crossed the line, one character each: a printable byte
// as its character in the Western code page, a control byte as its picture
// (0x02 as "␂", 0x03 as "␃", 0x7F as "␡"), so that nothing sent or received
// is invisible. A zero byte ends what is shown.
std::string displayText(std::string_view bytes);

// The application's title, which captions every box: the program file's
// name without folder and extension, every letter after the first in lower
// case ("comdireta" for C:\Programas\COMDIRETA.EXE).
std::string applicationTitle(std::string_view programPath);

// The text of an error box: a full stop is added when the last character's
// code is above that of ".".
std::string errorBoxText(std::string_view text);

}  // namespace comdireta::form
