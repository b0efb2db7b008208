// Line speeds: what a byte costs at a speed, and, on POSIX, the one table
// between a speed in bits per second and the code termios keeps for it, read
// both ways (the port sets a speed by it; a relay reads the speed another
// program set on a pseudo-terminal by it).
#pragma once

#include <chrono>
#include <optional>

#ifndef _WIN32
#include <termios.h>
#endif

namespace comdireta {

// One start bit, 8 data bits, 2 stop bits: 11 bits a byte, rounded up.
// 1146 us at 9600.
std::chrono::microseconds byteTimeAt(int baud);

#ifndef _WIN32
// The termios code of `baud`; nullopt for a rate termios has no name for.
std::optional<speed_t> speedCode(int baud);
// The rate a termios code stands for; nullopt for B0 and codes not named.
std::optional<int> baudOfCode(speed_t code);
#endif

}  // namespace comdireta
