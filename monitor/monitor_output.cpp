#include "monitor_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace comdireta::monitor {

namespace {

// Enough for minutes of a busy line; a reader further behind loses lines,
// never the relay its pace.
constexpr std::size_t kQueuedOutput = 4 << 20;

}  // namespace

MonitorOutput::MonitorOutput(const MonitorOptions& options, int stopFd)
    : logPath_(options.logPath),
      stopFd_(stopFd),
      quiet_(options.quiet),
      format_(options.json ? trace::TraceFormat::Json : trace::TraceFormat::Text) {}

void MonitorOutput::start() {
    if (!logPath_.empty()) {
        log_ = std::make_unique<trace::TraceSink>(logPath_, kMonitorParties, format_);
    }
    // The announcement goes out through stdio; nothing else does.
    std::fflush(stdout);
    out_ = std::make_unique<LineQueue>(
        STDOUT_FILENO, kQueuedOutput,
        [this](std::size_t lost) {
            return trace::formatLine(
                format_, wallClock(Clock::now()),
                trace::noteRecord(std::to_string(lost) +
                                  " lines left out: standard output was not read fast enough"),
                kMonitorParties);
        },
        stopFd_);
}

std::chrono::system_clock::time_point MonitorOutput::wallClock(Clock::time_point at) const {
    return systemStart_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steadyStart_);
}

void MonitorOutput::announce(const std::string& banner, const trace::TraceRecord& record) {
    if (format_ == trace::TraceFormat::Text) {
        trace::announce(banner);
    }
    write(Clock::now(), record, format_ == trace::TraceFormat::Json);
}

void MonitorOutput::write(Clock::time_point at, const trace::TraceRecord& record, bool important) {
    const auto when = wallClock(at);
    if (out_ && (!quiet_ || important || record.kind == "exchange" || record.kind == "summary")) {
        out_->push(trace::formatLine(format_, when, record, kMonitorParties));
    }
    if (log_) {
        log_->write(when, record);
        if (const auto error = log_->failure(); error && !logFailureSaid_) {
            logFailureSaid_ = true;
            std::fprintf(stderr,
                         "comdireta-monitor: --log %s: %s; the trace goes on on standard output "
                         "only\n",
                         logPath_.c_str(), std::strerror(*error));
        }
    }
}

void MonitorOutput::drain(ExchangeTracker& tracker) {
    for (const TimedRecord& r : tracker.take()) {
        write(r.at, r.record);
    }
}

void MonitorOutput::finish() {
    if (out_) {
        out_->finish();
    }
}

}  // namespace comdireta::monitor
