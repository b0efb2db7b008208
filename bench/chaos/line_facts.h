// The chaos run's own small facts about the line and its figures: the
// window's six commands, a frame's text, a result code's shape, and the
// percentiles of a list of times. Kept together so that they can give way to
// a shared module in one place.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace comdireta::chaos {

// The six commands the window's buttons send, in the order the run sends them.
inline const char* const kCommands[] = {
    "*15",
    "*01",
    "*02|1|00000000000001|1,00|Un|T12,00%|teste",
    "*06|1|11,00",
    "*07|volte sempre!!!",
    "*34",
};
inline constexpr int kCommandCount = sizeof kCommands / sizeof kCommands[0];

// STX, text, ETX, checksum: the text alone.
inline std::string frameText(const std::string& frame) {
    return frame.size() >= 3 ? frame.substr(1, frame.size() - 3) : std::string();
}

inline bool isFourDigits(const std::string& code) {
    return code.size() == 4 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline double toMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Percentiles {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

inline Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.99), values.back()};
}

}  // namespace comdireta::chaos
