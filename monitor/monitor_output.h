// Where the monitor's records go: standard output (all of them, or with
// --quiet only exchanges, summaries and faults) and the --log file (all of
// them), in text or JSON Lines. Standard output is written by a thread of
// its own through a bounded queue (line_queue.h): a reader that stalls must
// not stall the line between the program and the printer. Records carry steady-clock moments; they
// are written with the wall-clock time of day those stand for.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "exchange_tracker.h"
#include "line_queue.h"
#include "monitor_options.h"
#include "trace_sink.h"

namespace comdireta::monitor {

using trace::kMonitorParties;

class MonitorOutput {
public:
    // Nothing is opened yet: a device that cannot be had leaves no log file.
    explicit MonitorOutput(const MonitorOptions& options);

    // Opens standard output's queue and the --log file, once the devices are
    // open. Throws std::runtime_error ("FILE: reason") when --log cannot be
    // made. Records written before are dropped.
    void start();

    // important: shown on standard output under --quiet as well.
    void write(Clock::time_point at, const trace::TraceRecord& record, bool important = false);
    void write(const trace::TraceRecord& record, bool important = false) {
        write(Clock::now(), record, important);
    }
    void note(std::string text, bool important = false) {
        write(trace::noteRecord(std::move(text)), important);
    }
    // Writes whatever the tracker has to say.
    void drain(ExchangeTracker& tracker);

private:
    std::string logPath_;
    bool quiet_;
    trace::TraceFormat format_;
    std::unique_ptr<LineQueue> out_;
    std::unique_ptr<trace::TraceSink> log_;
    Clock::time_point steadyStart_ = Clock::now();
    std::chrono::system_clock::time_point systemStart_ = std::chrono::system_clock::now();
};

}  // namespace comdireta::monitor
