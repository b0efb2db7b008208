/*
 * Sends each trace record to standard output, the log file and the pcapng file, whichever of them
 * are in use. write() first gathers neighbouring noise or dropped bytes into runs; emit() then
 * formats and hands out what is ready. start() has to come before the first record, since a record
 * emitted earlier finds no sink and is lost, and finish() has to come last to release the runs
 * still held. Between them the owner calls flushDue() at the time nextFlush() gives, or a run
 * would wait for the next unrelated record.
 */
#include "monitor_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace comdireta::monitor {

namespace {

// Enough for minutes of a busy line; a reader further behind loses lines,
// never the relay its pace.
constexpr std::size_t kQueuedOutput = 4 << 20;

// A run of noise or dropped bytes ends at a gap this long (some twenty byte
// times at 9600 baud), or at anything else.
constexpr auto kGatherQuiet = std::chrono::milliseconds(20);

// And is written on its own once it holds this many bytes.
constexpr std::size_t kGatherMost = 1024;

// write() dereferences bytes without a test of its own and relies on this one. Noise with a note
// is kept as a record by itself.
bool gatherable(const trace::TraceRecord& r) {
    return r.bytes && !r.bytes->empty() &&
           ((r.kind == "noise" && r.note.empty()) || r.kind == "dropped");
}

// The capture's interface: the printer's device, and the program's.
std::string pcapDevices(const MonitorOptions& o) {
    if (o.tapMode()) {
        return "tap " + o.tap[0] + " (the program's line) and " + o.tap[1] + " (the printer's)";
    }
    // An empty device means a port number was given: "--port 1 --app-device /dev/ttyUSB1" reads
    // "port 1 and /dev/ttyUSB1 (the program's)".
    const std::string printer = o.device.empty() ? "port " + std::to_string(o.port) : o.device;
    if (!o.appDeviceGiven()) {
        return printer;
    }
    const std::string app = o.appDevice.empty() ? "port " + std::to_string(o.appPort) : o.appDevice;
    return printer + " and " + app + " (the program's)";
}

}  // namespace

MonitorOutput::MonitorOutput(const MonitorOptions& options, StopAgain stop)
    : logPath_(options.logPath),
      pcapPath_(options.pcapPath),
      pcapHeader_{"comdireta-monitor " COMDIRETA_VERSION, pcapDevices(options), "9600 8N2"},
      stop_(stop),
      quiet_(options.quiet),
      format_(options.json ? trace::TraceFormat::Json : trace::TraceFormat::Text) {}

void MonitorOutput::start() {
    if (!logPath_.empty()) {
        log_ = std::make_unique<trace::TraceSink>(logPath_, kMonitorParties, format_);
    }
    if (!pcapPath_.empty()) {
        pcap_ = std::make_unique<trace::PcapngSink>(pcapPath_, pcapHeader_);
    }
    // The announcement goes out through stdio; nothing else does.
    std::fflush(stdout);
    // The queue asks this function for a line to stand in for the lost ones. It uses the trace's
    // own format, so JSON output stays JSON.
    out_ = std::make_unique<LineQueue>(
        fileno(stdout), kQueuedOutput,
        [this](std::size_t lost) {
            return trace::formatLine(
                format_, wallClock(Clock::now()),
                trace::noteRecord(std::to_string(lost) +
                                  " lines left out: standard output was not read fast enough"),
                kMonitorParties);
        },
        stop_);
}

// Adds the time run since the start to one fixed wall-clock reading, so setting the system clock
// midway does not make the trace jump.
std::chrono::system_clock::time_point MonitorOutput::wallClock(Clock::time_point at) const {
    return systemStart_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(at - steadyStart_);
}

void MonitorOutput::announce(const std::string& banner, const trace::TraceRecord& record) {
    if (format_ == trace::TraceFormat::Text) {
        trace::announce(banner);
    }
    // In JSON the record is itself the announcement, so it is marked important and passes --quiet;
    // in text the banner has done that already.
    write(Clock::now(), record, format_ == trace::TraceFormat::Json);
}

void MonitorOutput::write(Clock::time_point at, const trace::TraceRecord& record, bool important) {
    if (!gatherable(record)) {
        // What was gathered came earlier, so it goes out first.
        flushGathered();
        emit(at, record, important);
        return;
    }
    if (!gathered_.empty() && gathered_.front().record.direction != record.direction) {
        flushGathered();
    }
    // At most one run for each kind, all in one direction.
    const auto run = std::find_if(gathered_.begin(), gathered_.end(),
                                  [&](const Gathered& g) { return g.record.kind == record.kind; });
    if (run == gathered_.end()) {
        gathered_.push_back(Gathered{at, record, important});
        return;
    }
    // With 1000 bytes held, 24 more still fit, but 30 make 1030 and start a new run. The flush
    // empties gathered_, so run must not be used after it.
    if (run->record.note != record.note ||
        run->record.bytes->size() + record.bytes->size() > kGatherMost) {
        flushGathered();
        gathered_.push_back(Gathered{at, record, important});
        return;
    }
    *run->record.bytes += *record.bytes;
    // The run takes the time of its newest bytes, so the 20 ms of quiet start again with each
    // addition.
    run->at = at;
    run->important = run->important || important;
}

// The earliest end of a quiet gap, or nothing when no run is held.
std::optional<Clock::time_point> MonitorOutput::nextFlush() const {
    std::optional<Clock::time_point> due;
    for (const Gathered& run : gathered_) {
        if (!due || run.at + kGatherQuiet < *due) {
            due = run.at + kGatherQuiet;
        }
    }
    return due;
}

void MonitorOutput::flushDue(Clock::time_point now) {
    // One run that is due takes the others with it, which keeps them in the order they began.
    if (const auto due = nextFlush(); due && now >= *due) {
        flushGathered();
    }
}

void MonitorOutput::flushGathered() {
    std::vector<Gathered> runs;
    runs.swap(gathered_);
    for (const Gathered& run : runs) {
        emit(run.at, run.record, run.important);
    }
}

void MonitorOutput::emit(Clock::time_point at, const trace::TraceRecord& record, bool important) {
    const auto when = wallClock(at);
    // --quiet thins out standard output alone; the log and the capture below still get the record.
    if (out_ && (!quiet_ || important || record.kind == "exchange" || record.kind == "summary")) {
        out_->push(trace::formatLine(format_, when, record, kMonitorParties));
    }
    if (log_) {
        log_->write(when, record);
        // The failure is looked at after each write, but the flag lets it be said only once.
        if (const auto error = log_->failure(); error && !logFailureSaid_) {
            logFailureSaid_ = true;
            std::fprintf(stderr,
                         "comdireta-monitor: --log %s: %s; the trace goes on on standard output "
                         "only\n",
                         logPath_.c_str(), std::strerror(*error));
        }
    }
    if (pcap_) {
        pcap_->write(when, record);
        if (const auto error = pcap_->failure(); error && !pcapFailureSaid_ && !pcapReaderGone_) {
            // A pipe whose reader went away (a capture stopped in Wireshark)
            // is the end of the capture, not a fault of the file.
            if (*error == EPIPE) {
                pcapReaderGone_ = true;
                std::fprintf(stderr, "comdireta-monitor: --pcap %s: its reader went away\n",
                             pcapPath_.c_str());
            } else {
                pcapFailureSaid_ = true;
                std::fprintf(stderr, "comdireta-monitor: --pcap %s: %s; written no more\n",
                             pcapPath_.c_str(), std::strerror(*error));
            }
        }
    }
}

void MonitorOutput::drain(ExchangeTracker& tracker) {
    for (const TrackedRecord& r : tracker.take()) {
        write(r.at, r.record);
    }
}

void MonitorOutput::finish() {
    // Must come before the queue is finished, or the last run would have nowhere to go.
    flushGathered();
    if (out_) {
        out_->finish();
    }
}

}  // namespace comdireta::monitor
