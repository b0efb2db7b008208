#include "monitor_output.h"

#include <unistd.h>

#include <cstdio>

namespace comdireta::monitor {

namespace {

// Enough for minutes of a busy line; a reader further behind loses lines,
// never the relay its pace.
constexpr std::size_t kQueuedOutput = 4 << 20;

}  // namespace

MonitorOutput::MonitorOutput(const MonitorOptions& options)
    : logPath_(options.logPath),
      quiet_(options.quiet),
      format_(options.json ? trace::TraceFormat::Json : trace::TraceFormat::Text) {}

void MonitorOutput::start() {
    if (!logPath_.empty()) {
        log_ = std::make_unique<trace::TraceSink>(logPath_, kMonitorParties, format_);
    }
    // The announcement goes out through stdio; nothing else does.
    std::fflush(stdout);
    out_ = std::make_unique<LineQueue>(STDOUT_FILENO, kQueuedOutput);
}

void MonitorOutput::write(Clock::time_point at, const trace::TraceRecord& record, bool important) {
    const auto when =
        systemStart_ +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steadyStart_);
    if (out_ && (!quiet_ || important || record.kind == "exchange" || record.kind == "summary")) {
        out_->push(trace::formatLine(format_, when, record, kMonitorParties));
    }
    if (log_) {
        log_->write(when, record);
    }
}

void MonitorOutput::drain(ExchangeTracker& tracker) {
    for (const TimedRecord& r : tracker.take()) {
        write(r.at, r.record);
    }
}

}  // namespace comdireta::monitor
