// A session as the report shows it: the exchanges of one or more recorded
// traces, paired as the monitor pairs them (exchange_tracker.h), with the
// bytes that crossed the line during each, what each trace says of the line
// (its remarks), and, for a run of the sender, what each command was
// expected to come to.
//
// A trace of another program than the first trace's is not mixed in: it is
// listed with why it was left out. Traces of the same program are taken one
// after the other, each paired on its own, and their exchanges shown in the
// order of time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recorded_trace.h"
#include "trace_record.h"

namespace comdireta::report {

using WallTime = std::chrono::system_clock::time_point;

// What went wrong in an exchange, each shown with a word and a symbol.
enum class Fault : std::uint16_t {
    Nak = 1 << 0,          // the printer refused the command
    Resend = 1 << 1,       // a command or a reply sent again
    BadChecksum = 1 << 2,  // a frame whose checksum failed, either way
    NoAnswer = 1 << 3,     // no ACK or NAK where one was due
    NoReply = 1 << 4,      // ACK, and then no reply
    StatusFrame = 1 << 5,  // a status frame ("!") of the printer's own
    Noise = 1 << 6,        // bytes outside any frame
    PortLost = 1 << 7,     // the line went away
    Unfinished = 1 << 8,   // the trace ended with it under way
    Unmet = 1 << 9,        // the sender's expectation was not met
};

inline constexpr Fault kAllFaults[] = {
    Fault::Nak,         Fault::Resend, Fault::BadChecksum, Fault::NoAnswer,   Fault::NoReply,
    Fault::StatusFrame, Fault::Noise,  Fault::PortLost,    Fault::Unfinished, Fault::Unmet};

// One record that carried bytes, as the trace has it.
struct WireRecord {
    WallTime at;
    trace::Direction direction = trace::Direction::ToPrinter;
    std::string kind;   // frame, ack, nak, noise, ...
    std::string bytes;  // ACK and NAK as their byte
    std::optional<bool> checksumOk;
};

// What the sender expected of a command and what it judged.
struct Expectation {
    std::string expected;  // "0000", "error", "nak", "any"
    std::string verdict;   // "ok", "error", "nak", "bad-reply", ...
    bool met = false;
};

struct Exchange {
    bool unsolicited = false;          // a frame the printer sent on its own
    std::string command;               // the text between STX and ETX; empty when unsolicited
    WallTime start;                    // the command (or the unsolicited frame)
    WallTime end;                      // its last part on the line
    std::optional<WallTime> answerAt;  // the printer's ACK or NAK
    std::optional<bool> answerAck;
    std::optional<WallTime> replyAt;
    std::optional<WallTime> appAnswerAt;  // the program's ACK or NAK to the reply
    std::optional<bool> appAnswerAck;
    std::optional<double> ackMs;   // command to the printer's answer
    std::optional<double> workMs;  // the printer's ACK to its reply
    double wholeMs = 0;            // start to end
    std::string result;            // "+0000", "-0010", "nak", "no-answer", ... (the tracker's)
    std::string code;              // the reply's result code; empty when none
    std::vector<std::string> flags;
    std::uint16_t faults = 0;  // Fault bits
    bool good = false;         // met its expectation, or (recorded) ended with code 0000
    std::optional<Expectation> expectation;
    std::size_t wireBegin = 0;  // its bytes: Session::wire[wireBegin, wireEnd)
    std::size_t wireEnd = 0;
    std::size_t source = 0;  // which trace

    bool has(Fault f) const { return (faults & static_cast<std::uint16_t>(f)) != 0; }
};

struct Source {
    std::string path;
    std::string writer;  // empty when it was not read
    bool json = false;
    bool live = false;  // the records of the run that makes the report, not a file
    std::size_t records = 0;
    std::vector<trace::SkippedLine> skipped;
    std::string leftOut;  // why the whole file was left out; empty when it was read
    std::optional<WallTime> first;
    std::optional<WallTime> last;
};

// A remark of a trace about the line or the program (the port opened, its
// settings, a fault the sim was told to play), in the order of time.
struct Remark {
    WallTime at;
    std::string kind;
    std::string text;
};

struct Session {
    std::string program;  // the writer of the traces read
    std::vector<Source> sources;
    std::vector<Exchange> exchanges;  // in the order of time
    std::vector<WireRecord> wire;     // in the order of time within each trace
    std::vector<Remark> remarks;
    std::optional<WallTime> first;
    std::optional<WallTime> last;
};

// Adds one trace. A trace of another program than the session's is listed
// as left out.
void addTrace(Session& session, const std::string& path, const trace::RecordedTrace& recorded);
// A file that could not be read at all, listed with why.
void addUnread(Session& session, const std::string& path, std::string why);

// Pairs a run's records (the sender's, kept as they were written) into a
// session of one source.
Session sessionOfRecords(const std::string& program, const std::string& name,
                         const std::vector<trace::TimedRecord>& records);

// Puts the sender's judgement beside each command, in order: the n-th
// command exchange whose text is the n-th report's. Recomputes `good`. A
// command left over (its frame never reached the line) is added at the end
// as an exchange of its own with no bytes.
void attachExpectations(Session& session,
                        const std::vector<std::pair<std::string, Expectation>>& commands);

const char* faultName(Fault fault);    // "NAK", "resend", "bad checksum", ...
const char* faultSymbol(Fault fault);  // one character that tells it without colour

}  // namespace comdireta::report
