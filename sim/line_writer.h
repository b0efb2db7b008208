// Carries out the printer's transmissions on the device, each no earlier than
// its start time. A pty moves bytes at once; to show the tool real timing,
// with pacing each byte is written when it would have arrived on a 9600 8N2
// line (byte i of a transmission at start + (i+1) byte times, a one-write
// transmission whole when its last byte would have arrived).
//
// Each transmission's log lines are written as its first bytes reach the
// device; those of a transmission without bytes (a remark that must follow
// what is on the line) once everything before it is out. When the device's
// queue stays full (nobody reads the line) for kBlockedLimit, the rest of the
// transmission is dropped, as bytes on a wire with nobody listening are lost.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "trace_sink.h"
#include "virtual_printer.h"

namespace comdireta::sim {

class LineWriter {
public:
    static constexpr std::chrono::seconds kBlockedLimit{1};

    enum class Outcome { Going, HangUp, Failed };

    LineWriter(bool pace, std::chrono::microseconds byteTime) : pace_(pace), byteTime_(byteTime) {}

    void add(Transmission transmission) { queue_.push_back(std::move(transmission)); }
    void clear();

    // Writes what is due by now. HangUp: a transmission marked hangUpAfter is
    // out. Failed: the device refused a write other than for a full queue.
    Outcome service(Clock::time_point now, int fd, trace::TraceSink& log);

    // When service() next has something to do; nullopt: nothing queued.
    std::optional<Clock::time_point> nextWake() const;

    // The device's queue is full: worth waiting for POLLOUT.
    bool blocked() const { return blockedSince_.has_value(); }

private:
    Clock::time_point arrival(const Transmission& t, std::size_t count) const;
    void logOnce(const Transmission& t, trace::TraceSink& log);

    bool pace_;
    std::chrono::microseconds byteTime_;
    std::deque<Transmission> queue_;
    std::size_t sent_ = 0;  // of the first transmission
    bool logged_ = false;   // the first transmission's log lines are written
    std::optional<Clock::time_point> blockedSince_;
};

}  // namespace comdireta::sim
