// Carries out the printer's transmissions on the device, each no earlier than
// its start time. A pty moves bytes at once; to show the tool real timing,
// with pacing each byte is written when it would have arrived on a 9600 8N2
// line (byte i of a transmission at start + (i+1) byte times, a one-write
// transmission whole when its last byte would have arrived).
//
// The log tells what was written, never what was meant: a transmission's log
// lines are written as its first bytes reach the device; those of a
// transmission without bytes (a remark that must follow what is on the line)
// once everything before it is out. When the device's queue stays full
// (nobody reads the line) for kBlockedLimit, the rest of the transmission is
// dropped, as bytes on a wire with nobody listening are lost: a note says how
// many, and a transmission dropped whole has no log lines of its own.
//
// A transmission that ends in a hang-up closes the device only once the tool
// has read what was written (or kBlockedLimit after, when it reads nothing):
// closing a pty throws away what its reader has not yet taken. Its log lines
// come then, made from the bytes the tool had (Transmission::logAtHangUp).
//
// owed() is what waits to be written: the sim stops reading the tool while it
// owes the line more than a little, so that a tool writing faster than the
// line carries is held back by the device, and memory stays bounded.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "printer_line.h"
#include "record_sink.h"
#include "virtual_printer.h"

namespace comdireta::sim {

class LineWriter {
public:
    static constexpr std::chrono::seconds kBlockedLimit{1};
    // Before a hang-up: how long written bytes may take to reach the tool's
    // queue, and how many looks at it in a row must find it empty.
    static constexpr std::chrono::milliseconds kSettle{5};
    static constexpr int kEmptyLooks = 3;

    enum class Outcome { Going, HangUp, Failed };

    LineWriter(bool pace, std::chrono::microseconds byteTime) : pace_(pace), byteTime_(byteTime) {}

    void add(Transmission transmission);
    void clear();

    // Writes what is due by now. HangUp: a transmission marked hangUpAfter is
    // out and taken by the tool; the device is to be closed. Failed: the
    // line refused a write other than for a full queue, or went away
    // (failure() says which and why). A line with nobody on it (a client
    // that just left) takes the bytes and drops them: Going.
    Outcome service(Clock::time_point now, PrinterLine& line, trace::RecordSink& log);

    // Why service() last said Failed.
    const PrinterLine::Written& failure() const { return failure_; }

    // The line's pace changed (an RFC 2217 client set another speed).
    void setByteTime(std::chrono::microseconds byteTime) { byteTime_ = byteTime; }

    // When service() next has something to do; nullopt: nothing queued.
    std::optional<Clock::time_point> nextWake() const;

    // The device's queue is full: worth waiting for POLLOUT.
    bool blocked() const { return blockedSince_.has_value(); }

    // Bytes queued and not yet written, and how many transmissions hold them.
    std::size_t owed() const { return owed_; }
    std::size_t queued() const { return queue_.size(); }

private:
    Clock::time_point arrival(const Transmission& t, std::size_t count) const;
    void logOnce(const Transmission& t, trace::RecordSink& log);
    // The hang-up's transmission is out: true once the tool has it, or the
    // wait for it is over.
    bool handedOver(Clock::time_point now, PrinterLine& line, trace::RecordSink& log);

    bool pace_;
    std::chrono::microseconds byteTime_;
    std::deque<Transmission> queue_;
    std::size_t sent_ = 0;  // of the first transmission
    std::size_t owed_ = 0;
    bool logged_ = false;  // the first transmission's log lines are written
    std::optional<Clock::time_point> blockedSince_;
    // A line that gives no sign when room comes (the port's buffer) is
    // tried again then.
    Clock::time_point tryAgain_{};
    PrinterLine::Written failure_;
    // The hang-up's bytes are out since then; the tool is given until the
    // limit to read them, looked at every byte time.
    std::optional<Clock::time_point> outSince_;
    int emptyLooks_ = 0;  // looks in a row that found the tool's queue empty
    Clock::time_point lookAgain_{};
};

}  // namespace comdireta::sim
