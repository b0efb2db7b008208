// How the window draws printer bytes and names itself, in Qt's strings.
#pragma once

#include <QString>
#include <string>

namespace comdireta {

// The bytes as they crossed the line, one character each (form::displayText).
QString displayBytes(const std::string& bytes);

// The application's title, which captions every box (form::applicationTitle
// of this program's file).
QString applicationTitle();

}  // namespace comdireta
