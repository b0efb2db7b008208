// Reading the virtual printer's frame log in the window's end-to-end tests.
#pragma once

#include <string>

namespace comdireta::test {

// The command text of a frame as the log writes it (`frame "\x02*15\x03\x95"`):
// what stands between the escaped STX and ETX; the whole line when it holds
// no such frame.
inline std::string loggedCommand(const std::string& line) {
    const auto start = line.find("\\x02");
    const auto end = line.find("\\x03", start);
    if (start == std::string::npos || end == std::string::npos) {
        return line;
    }
    return line.substr(start + 4, end - start - 4);
}

}  // namespace comdireta::test
