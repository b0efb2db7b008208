// The machine's load, printed beside every benchmark's figures (median,
// percentile and worst: statistics.h): other programs on a small machine
// show in the worst figures.
#pragma once

#include <fstream>
#include <string>

namespace comdireta::bench {

// The 1-, 5- and 15-minute load averages, "unknown" where /proc has none.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

}  // namespace comdireta::bench
