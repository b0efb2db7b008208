#include "monitor_output.h"

namespace comdireta::monitor {

MonitorOutput::MonitorOutput(const MonitorOptions& options) : quiet_(options.quiet) {
    const auto format = options.json ? trace::TraceFormat::Json : trace::TraceFormat::Text;
    out_ = std::make_unique<trace::TraceSink>("-", kMonitorParties, format);
    if (!options.logPath.empty()) {
        log_ = std::make_unique<trace::TraceSink>(options.logPath, kMonitorParties, format);
    }
}

void MonitorOutput::write(Clock::time_point at, const trace::TraceRecord& record, bool important) {
    const auto when =
        systemStart_ +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steadyStart_);
    if (!quiet_ || important || record.kind == "exchange" || record.kind == "summary") {
        out_->write(when, record);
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
