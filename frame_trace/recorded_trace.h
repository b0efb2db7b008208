// A trace recorded by any program of the house, read back whole: the
// sender's, the monitor's and the virtual printer's, text or JSON Lines.
// Which program wrote it is told by the names its lines give the line's two
// ends (trace_record.h's Parties); a file mixing programs' lines keeps the
// first program's and skips the others'.
//
// Times: a JSON line carries its date and UTC offset, and is placed exactly.
// A text line carries only its local time of day: the day is the one the
// file was last written on (its last line's day), going back a day each time
// the times of day run backwards past midnight.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "trace_record.h"

namespace comdireta::trace {

// The names the house's programs give the two ends and themselves.
inline const Parties kSenderParties{"tool", "printer", "tool"};
inline const Parties kSimTraceParties{"tool", "sim", "sim"};

struct TimedRecord {
    std::chrono::system_clock::time_point at;
    TraceRecord record;
};

struct SkippedLine {
    std::size_t number;  // from 1
    std::string why;
};

struct RecordedTrace {
    Parties parties;     // the writer's
    std::string writer;  // "comdireta-send", "comdireta-monitor", "comdireta-sim"
    std::vector<TimedRecord> records;
    std::vector<SkippedLine> skipped;
    bool json = false;
};

enum class ReadProblem {
    CannotOpen,  // errno says why
    NoRecords,   // empty, or not one line a trace of ours
};

struct ReadResult {
    std::optional<RecordedTrace> trace;
    ReadProblem problem{};
    int error = 0;  // errno for CannotOpen
};

ReadResult readRecordedTrace(const std::string& path);

}  // namespace comdireta::trace
