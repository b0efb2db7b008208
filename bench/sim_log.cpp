/*
 * Turns log stamps and wall-clock moments into microseconds since local midnight so they can be
 * subtracted; the date is lost, so a difference holds only for moments less than half a day apart.
 */
#include "sim_log.h"

#include <cstdio>
#include <ctime>

namespace comdireta::bench {

namespace {

constexpr std::chrono::microseconds kDay = std::chrono::hours(24);

}  // namespace

std::optional<std::chrono::microseconds> logTime(const std::string& line) {
    int h = 0;
    int m = 0;
    int s = 0;
    long us = 0;
    int used = 0;
    // %n is not among the 4 conversions counted; needing 15 characters rejects a short fraction
    // like ".5", which would read as 5 µs.
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%6ld%n", &h, &m, &s, &us, &used) != 4 ||
        used != 15) {
        return std::nullopt;
    }
    return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s) +
           std::chrono::microseconds(us);
}

std::chrono::microseconds timeOfDay(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // std::tm holds no fraction, so what this cuts off is added back at the end.
    const auto seconds = time_point_cast<std::chrono::seconds>(when);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    return hours(local.tm_hour) + minutes(local.tm_min) + std::chrono::seconds(local.tm_sec) +
           duration_cast<microseconds>(when - seconds);
}

std::chrono::microseconds dayDifference(std::chrono::microseconds later,
                                        std::chrono::microseconds earlier) {
    auto d = later - earlier;
    // 00:00:01 less 23:59:59 is -86398 s; adding a day gives 2 s.
    if (d < -kDay / 2) {
        d += kDay;
    } else if (d > kDay / 2) {
        d -= kDay;
    }
    return d;
}

}  // namespace comdireta::bench
