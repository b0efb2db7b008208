// Times in comdireta-sim's log, and the same clock on this side.
//
// The log stamps each line with the local time of day (HH:MM:SS.uuuuuu); a
// "sim>tool" line is written once the transmission's first bytes are in the
// device, a "tool>sim" line once the sim has read (with --pace-input: taken
// in, at the byte's line time) what it names.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace comdireta::bench {

// The line's time stamp as microseconds since local midnight.
std::optional<std::chrono::microseconds> logTime(const std::string& line);

// The same for a moment of this process's wall clock.
std::chrono::microseconds timeOfDay(std::chrono::system_clock::time_point when);

// later − earlier, both from logTime or timeOfDay, across midnight too.
std::chrono::microseconds dayDifference(std::chrono::microseconds later,
                                        std::chrono::microseconds earlier);

}  // namespace comdireta::bench
