/*
 * Converts between line speeds and what they mean to the port: the time one byte takes and, on
 * POSIX, the termios code. The two lookups scan one shared table in opposite directions, so a rate
 * added there is known to both.
 */
#include "line_speed.h"

#include <iterator>

namespace comdireta {

std::chrono::microseconds byteTimeAt(int baud) {
    constexpr long long kBitsPerByte = 11;
    // Zero or a negative speed counts as 9600, which also keeps the divisor positive.
    const long long bps = baud > 0 ? baud : 9600;
    // Adding bps - 1 rounds up: at 115200, 11,000,000 / 115200 is 95.5 and gives 96 us.
    return std::chrono::microseconds((kBitsPerByte * 1'000'000 + bps - 1) / bps);
}

#ifndef _WIN32

namespace {

struct Speed {
    int baud;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

}  // namespace

std::optional<speed_t> speedCode(int baud) {
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) {
            return s.code;
        }
    }
    return std::nullopt;
}

std::optional<int> baudOfCode(speed_t code) {
    for (const Speed& s : kSpeeds) {
        if (s.code == code) {
            return s.baud;
        }
    }
    return std::nullopt;
}

#endif

}  // namespace comdireta
