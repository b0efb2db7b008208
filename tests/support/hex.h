// Bytes as spaced hex ("02 2A 31 35 03 95"), so a failed comparison of
// frames reads the way the printer's manual writes them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace comdireta::test {

inline std::string hex(std::string_view bytes) {
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", c);
        out += b;
    }
    return out;
}

}  // namespace comdireta::test
