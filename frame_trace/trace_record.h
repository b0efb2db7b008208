// One event on the line, as every program of the project records it.
//
// A record says which way bytes went (towards the printer, towards the host
// that drives it, or a remark of the program that writes the trace), what
// they were (frame, ack, nak, noise, partial, ...), the bytes themselves, a
// frame's checksum verdict and a note. How a record is written and read back
// is trace_format.h; the names of the two ends are the writer's (Parties).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comdireta::trace {

enum class Direction { ToPrinter, ToHost, Remark };

// How a trace names the line's two ends and itself: the virtual printer is
// {"tool", "sim", "sim"}, the sender {"tool", "printer", "tool"}, the monitor
// {"app", "printer", "monitor"}. Directions are written host>printer and
// printer>host; a remark carries the writer's name alone.
struct Parties {
    std::string host;
    std::string printer;
    std::string self;

    std::string directionName(Direction direction) const;
    // nullopt for a name that is none of the three.
    std::optional<Direction> direction(std::string_view name) const;
};

// The monitor's: its trace is read back by other programs (the sim's replay).
inline const Parties kMonitorParties{"app", "printer", "monitor"};

struct TraceRecord {
    Direction direction = Direction::Remark;
    // frame, ack, nak, noise (token_record.h), raw, partial, hangup, note, or
    // a program's own kinds (open, close, settings, exchange, ...).
    std::string kind;
    std::optional<std::string> bytes;
    std::optional<bool> checksumOk;
    std::string note;  // for kind "note", the whole remark
    // What a program reads out of a record beyond the note: a JSON object,
    // as its text, whose keys the writer chooses (a summary's counts, say).
    // Only the JSON form carries it, as "fields"; empty: none.
    std::string fields;

    bool operator==(const TraceRecord&) const = default;
};

TraceRecord noteRecord(std::string text);

// A frame, with the verdict of its checksum (the last byte against the sum of
// the others).
TraceRecord frameRecord(Direction direction, std::string_view frame, std::string note = {});

// ACK, NAK, noise, raw, partial, hangup, ...
TraceRecord byteRecord(Direction direction, std::string kind, std::optional<std::string> bytes,
                       std::string note = {});

}  // namespace comdireta::trace
