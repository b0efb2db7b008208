/*
 * Builds the records a trace is made of and turns directions into names and back. The three
 * builders differ in what they fill in: a note leaves the direction at its default, Remark, a
 * frame gets its checksum verdict here, and other records leave that verdict unset.
 */
#include "trace_record.h"

#include "frame.h"

namespace comdireta::trace {

std::string Parties::directionName(Direction direction) const {
    switch (direction) {
        case Direction::ToPrinter:
            return host + '>' + printer;
        case Direction::ToHost:
            return printer + '>' + host;
        case Direction::Remark:
            break;
    }
    return self;
}

std::optional<Direction> Parties::direction(std::string_view name) const {
    // Compares against directionName() itself, so the two mappings cannot drift apart. With
    // {"app", "printer", "monitor"}, "printer>app" fails on ToPrinter and matches ToHost.
    for (const Direction d : {Direction::ToPrinter, Direction::ToHost, Direction::Remark}) {
        if (name == directionName(d)) {
            return d;
        }
    }
    return std::nullopt;
}

TraceRecord noteRecord(std::string text) {
    TraceRecord record;
    record.kind = "note";
    record.note = std::move(text);
    return record;
}

TraceRecord frameRecord(Direction direction, std::string_view frame, std::string note) {
    TraceRecord record;
    record.direction = direction;
    record.kind = "frame";
    record.bytes = std::string(frame);
    record.checksumOk = checksumMatches(frame);
    record.note = std::move(note);
    return record;
}

TraceRecord byteRecord(Direction direction, std::string kind, std::optional<std::string> bytes,
                       std::string note) {
    TraceRecord record;
    record.direction = direction;
    record.kind = std::move(kind);
    record.bytes = std::move(bytes);
    record.note = std::move(note);
    return record;
}

}  // namespace comdireta::trace
