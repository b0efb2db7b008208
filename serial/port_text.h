// The port's texts for the operator carry the port's name ("COM2", or the
// device a program was given) in place of their %s.
#pragma once

#include <string>

namespace comdireta {

inline std::string portText(const char* pattern, const std::string& name) {
    std::string text = pattern;
    text.replace(text.find("%s"), 2, name);
    return text;
}

}  // namespace comdireta
