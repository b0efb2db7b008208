// The trace's two written forms, one record a line, and how to read them back.
//
// Text (what a person reads, and what the virtual printer has always logged):
//
//   <time> <who> <kind>[ "<bytes>"][ checksum ok|checksum bad][ (<note>)]
//   <time> <self> note <text>
//
//   12:34:56.685636 tool>sim frame "\x02*15\x03\x95" checksum ok
//   12:34:56.686953 sim>tool ack
//
// <time> is the local time of day HH:MM:SS.uuuuuu; <who> is host>printer,
// printer>host or the writer's own name (Parties); <bytes> are escaped as
// escape.h says; only frames carry a verdict.
//
// JSON Lines (what a program reads): one object a line with every key,
//
//   {"time":"2026-12-15T12:34:56.685636+00:00","direction":"tool>sim",
//    "kind":"frame","bytes":"\\x02*15\\x03\\x95","hex":"02 2a 31 35 03 95",
//    "checksum":"ok","note":""}
//
// and "fields" after them when the record has any (trace_record.h); the text
// form leaves them out. time in ISO 8601, local, with microseconds and the
// UTC offset; bytes escaped as in the text form (JSON strings must be UTF-8,
// raw bytes are not), null when the record has none; hex the same bytes as
// escape.h's hexBytes writes them, for a program that would rather not
// unescape (read back only when bytes is missing); checksum "ok", "bad" or
// null.
//
// Notes are the writer's own text, yet whatever they quote came from outside:
// every byte outside printable ASCII is written \xhh, so a line stays one
// line of plain text whatever a note holds.
//
// Reading: CRs at the end of a line are what a Windows text stream leaves
// there and are dropped; any other control byte (0x00 to 0x1F, 0x7F) in a
// text line, or in the time, kind or note of a JSON line, makes the line no
// record at all: no writer puts one there, and a record read with one would
// not read back the same once written.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "trace_record.h"

namespace comdireta::trace {

enum class TraceFormat { Text, Json };

std::string formatTimeOfDay(std::chrono::system_clock::time_point when);
std::string formatIsoTime(std::chrono::system_clock::time_point when);

std::string formatLine(TraceFormat format, std::chrono::system_clock::time_point when,
                       const TraceRecord& record, const Parties& parties);

// Printable ASCII as it is, every other byte \xhh.
std::string cleanNote(std::string_view text);

struct ParsedLine {
    std::chrono::microseconds timeOfDay{};  // since local midnight
    // The whole moment, for a JSON line (its time has the date and offset).
    std::optional<std::chrono::system_clock::time_point> moment;
    TraceRecord record;
};

// Either form (a line that starts with '{' is JSON). nullopt for a line of
// neither form, or one whose <who> is not of these parties.
std::optional<ParsedLine> parseLine(std::string_view line, const Parties& parties);

// "HH:MM:SS.uuuuuu" at the start of the text, as microseconds since midnight.
std::optional<std::chrono::microseconds> parseTimeOfDay(std::string_view text);

// A JSON line's time, "2026-12-15T12:34:56.685636+00:00", as a moment;
// nullopt for another shape, or a year before 1970 or after 2200 (the
// clock's range, and pcapng's).
std::optional<std::chrono::system_clock::time_point> parseIsoMoment(std::string_view text);

// A moment of this machine's wall clock on the same scale.
std::chrono::microseconds timeOfDay(std::chrono::system_clock::time_point when);

// later − earlier, both times of day, across midnight too.
std::chrono::microseconds dayDifference(std::chrono::microseconds later,
                                        std::chrono::microseconds earlier);

}  // namespace comdireta::trace
