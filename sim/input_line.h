// --pace-input: the tool's bytes as a 9600 8N2 line would deliver them.
//
// A pty hands the sim a whole frame the moment the tool writes it, while on a
// real line the printer has its last byte only after one byte time per byte.
// With pacing, each byte read is held until it would have arrived: one byte
// time after the byte before it, or after it was read when the line was idle.
// A measurement of the tool on a pty then sees the line time of both
// directions, as it would on the cable.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "virtual_printer.h"

namespace comdireta::sim {

class InputLine {
public:
    InputLine(bool pace, std::chrono::microseconds byteTime) : pace_(pace), byteTime_(byteTime) {}

    bool paced() const { return pace_; }

    // The line's pace for bytes added from now on.
    void setByteTime(std::chrono::microseconds byteTime) { byteTime_ = byteTime; }

    // Drops the bytes held (a purge of the line's buffer).
    void clear() { held_.clear(); }

    // Bytes read from the device at `now`.
    void add(Clock::time_point now, std::string_view bytes);

    struct Arrived {
        std::string bytes;
        Clock::time_point at;  // when the last of them arrived
    };

    // The bytes that have arrived by `now`, in order; they are handed out once.
    // The printer acts on them from `at`, not from whenever the sim woke.
    Arrived take(Clock::time_point now);

    // When the next held byte arrives; nullopt: none is held.
    std::optional<Clock::time_point> nextArrival() const;

    // How many bytes are held.
    std::size_t held() const { return held_.size(); }

private:
    struct Held {
        Clock::time_point arrival;
        char byte;
    };

    bool pace_;
    std::chrono::microseconds byteTime_;
    std::deque<Held> held_;
    Clock::time_point lineFreeAt_{};
};

}  // namespace comdireta::sim
