// The port's texts for the operator carry the port's name ("COM2", or the
// device a program was given) in place of their %s.
#pragma once

#include <string>

namespace comdireta {

inline std::string portText(const char* pattern, const std::string& name) {
    const std::string text = pattern;
    const auto at = text.find("%s");
    return text.substr(0, at) + name + text.substr(at + 2);
}

}  // namespace comdireta
