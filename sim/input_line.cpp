/*
 * Gives each byte an arrival time as it is added and releases, in order, those whose time has
 * come.
 */
#include "input_line.h"

#include <algorithm>

namespace comdireta::sim {

void InputLine::add(Clock::time_point now, std::string_view bytes) {
    for (const char byte : bytes) {
        // With a 1 ms byte time, three bytes read at 10 ms arrive at 11, 12 and 13.
        lineFreeAt_ = std::max(lineFreeAt_, now) + byteTime_;
        held_.push_back({lineFreeAt_, byte});
    }
}

InputLine::Arrived InputLine::take(Clock::time_point now) {
    Arrived due;
    while (!held_.empty() && held_.front().arrival <= now) {
        due.bytes += held_.front().byte;
        due.at = held_.front().arrival;
        held_.pop_front();
    }
    return due;
}

std::optional<Clock::time_point> InputLine::nextArrival() const {
    if (held_.empty()) {
        return std::nullopt;
    }
    return held_.front().arrival;
}

}  // namespace comdireta::sim
