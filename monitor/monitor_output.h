// Where the monitor's records go: standard output (all of them, or with
// --quiet only exchanges, summaries and faults) and the --log file (all of
// them), in text or JSON Lines. Standard output is written by a thread of
// its own through a bounded queue (line_queue.h): a reader that stalls must
// not stall the line between the program and the printer. Records carry
// steady-clock moments; they are written with the wall-clock time of day
// those stand for, and are to be written in the order of their moments.
//
// With --json every line on standard output is a record: the line that says
// where the program's side is, and the one that says how many lines a slow
// reader lost, included.
//
// A run of bytes is one record with its bytes, however many reads brought
// it: noise records (plain ones, without a note) and dropped ones of the same
// direction and reason that follow each other are gathered, and written once
// something else is written, the run has been quiet for a moment (nextFlush(),
// flushDue()) or it holds a kilobyte, with the time of its last byte. Bytes
// dropped while the program's side is closed come as a noise record and a
// dropped one for every read: the two runs of one direction gather side by
// side, and are written in the order they began.
//
// At the end the exit summary waits for a reader that stalls, as long as it
// lives; a second SIGINT or SIGTERM (on `stop`, the monitor's signalfd; on
// Windows a second Ctrl-C, the console's event for it) ends the wait. The
// --log file that refuses a line is said on standard error at once and
// written no more; the trace goes on on standard output, and the monitor
// ends with 73 (logFailed()).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "exchange_tracker.h"
#include "line_queue.h"
#include "monitor_options.h"
#include "pcapng_sink.h"
#include "trace_sink.h"

namespace comdireta::monitor {

using trace::Clock;
using trace::ExchangeTracker;
using trace::kMonitorParties;
using trace::TrackedRecord;

class MonitorOutput {
public:
    // Nothing is opened yet: a device that cannot be had leaves no log file.
    MonitorOutput(const MonitorOptions& options, StopAgain stop);
    ~MonitorOutput() { flushGathered(); }

    // Opens standard output's queue and the --log file, once the devices are
    // open. Throws std::runtime_error ("FILE: reason") when --log cannot be
    // made. Records written before are dropped.
    void start();

    // The line a script waits for, in text on its own ahead of the record
    // that says the same; in JSON the record alone (its fields carry it).
    // Shown under --quiet too.
    void announce(const std::string& banner, const trace::TraceRecord& record);

    // important: shown on standard output under --quiet as well.
    void write(Clock::time_point at, const trace::TraceRecord& record, bool important = false);
    void write(const trace::TraceRecord& record, bool important = false) {
        write(Clock::now(), record, important);
    }
    void note(Clock::time_point at, std::string text, bool important = false) {
        write(at, trace::noteRecord(std::move(text)), important);
    }
    void note(std::string text, bool important = false) {
        note(Clock::now(), std::move(text), important);
    }
    // Writes whatever the tracker has to say.
    void drain(ExchangeTracker& tracker);

    // A gathered run is due by then; flushDue() writes it when it is.
    std::optional<Clock::time_point> nextFlush() const;
    void flushDue(Clock::time_point now);

    // The monitor is ending: what comes next (the exit summary) reaches
    // standard output promptly, ahead of a backlog a slow reader left.
    void finish();

#ifdef _WIN32
    // Once the exit summary is written to the queue: false when a second
    // Ctrl-C came before a reader of standard output took the last lines
    // (LineQueue::lastLinesOut): the program must then end without
    // destroying this output.
    bool lastLinesOut() {
        return !out_ || out_->lastLinesOut();
    }
#endif

    // The --log or --pcap file refused a record.
    bool logFailed() const {
        return logFailureSaid_ || pcapFailureSaid_;
    }

private:
    struct Gathered {
        Clock::time_point at;
        trace::TraceRecord record;
        bool important;
    };

    std::chrono::system_clock::time_point wallClock(Clock::time_point at) const;
    void emit(Clock::time_point at, const trace::TraceRecord& record, bool important);
    void flushGathered();

    std::string logPath_;
    std::string pcapPath_;
    trace::PcapngHeader pcapHeader_;
    bool pcapFailureSaid_ = false;
    bool pcapReaderGone_ = false;
    StopAgain stop_;
    bool logFailureSaid_ = false;
    bool quiet_;
    trace::TraceFormat format_;
    Clock::time_point steadyStart_ = Clock::now();
    std::chrono::system_clock::time_point systemStart_ = std::chrono::system_clock::now();
    std::unique_ptr<trace::TraceSink> log_;
    std::unique_ptr<trace::PcapngSink> pcap_;
    // The runs being gathered, oldest first: all of one direction, at most
    // one of each kind.
    std::vector<Gathered> gathered_;
    // Last: its thread formats with the members above until it ends.
    std::unique_ptr<LineQueue> out_;
};

}  // namespace comdireta::monitor
