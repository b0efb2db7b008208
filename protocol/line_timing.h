// The line's pace: what one byte costs at the printer's speed.
#pragma once

#include <chrono>

namespace comdireta {

// 9600 baud, one start bit, 8 data bits, 2 stop bits: 11 bits a byte.
inline constexpr std::chrono::microseconds kByteTime{1146};

}  // namespace comdireta
