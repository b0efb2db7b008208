// The three lines run_under_wine.sh gives a Windows test that runs on each:
// COM1, or the variable that names the printer's address over raw TCP or
// over RFC 2217.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace comdireta::test {

inline auto wineLines() {
    return ::testing::Values("COM1", "COMDIRETA_TEST_SOCKET", "COMDIRETA_TEST_RFC2217");
}

// The case's name for each line.
inline constexpr auto wineLineName = [](const auto& info) {
    const std::string line = info.param;
    return line == "COM1"                    ? std::string("Com1")
           : line == "COMDIRETA_TEST_SOCKET" ? std::string("Socket")
                                             : std::string("Rfc2217");
};

}  // namespace comdireta::test
