// How the window draws printer bytes and words its boxes.
#pragma once

#include <QString>
#include <string>

namespace comdireta {

// The bytes as they crossed the line, one character each: a printable byte
// as its character in the Western code page, a control byte as its picture
// (0x02 as "␂", 0x03 as "␃", 0x7F as "␡"), so that nothing sent or received
// is invisible. A zero byte ends what is shown.
QString displayBytes(const std::string& bytes);

// The application's title, which captions every box: the program file's
// name without folder and extension, every letter after the first in lower
// case.
QString applicationTitle();

// The text of an error box: a full stop is added when the last character's
// code is above that of ".".
QString errorBoxText(const QString& text);

}  // namespace comdireta
