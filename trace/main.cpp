// comdireta-trace: what is done with a recorded trace (trace_options.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>

#include "exit_status.h"
#include "html_report.h"
#include "pcapng_sink.h"
#include "recorded_trace.h"
#include "session.h"
#include "trace_options.h"

using namespace comdireta;

namespace {

void saySkipped(const std::string& path, const trace::RecordedTrace& recorded) {
    if (!recorded.skipped.empty()) {
        const trace::SkippedLine& first = recorded.skipped.front();
        std::fprintf(stderr, "comdireta-trace: %s: %zu %s skipped (line %zu: %s)\n", path.c_str(),
                     recorded.skipped.size(), recorded.skipped.size() == 1 ? "line" : "lines",
                     first.number, first.why.c_str());
    }
}

// Gathers the inputs into one session and writes it as a single page. An input that fails does not
// end the run: it is told on standard error and the loop goes on, so with two good files and one
// unreadable the page is still written and the status is kOk.
int writeReport(const tracetool::TraceOptions& o) {
    report::Session session;
    bool any = false;
    for (const std::string& path : o.inputs) {
        const trace::ReadResult read = trace::readRecordedTrace(path);
        if (!read.trace) {
            // The system's error text is used only when the file could not be opened; a file that
            // was read but held no record has a reason of its own.
            const std::string why = read.problem == trace::ReadProblem::CannotOpen
                                        ? std::strerror(read.error)
                                        : "no trace record in it";
            std::fprintf(stderr, "comdireta-trace: %s: %s; left out\n", path.c_str(), why.c_str());
            report::addUnread(session, path, why);
            continue;
        }
        saySkipped(path, *read.trace);
        report::addTrace(session, path, *read.trace);
        // The entry for the trace just added, looked at before the next input can add another. A
        // trace that was read can still be left out here, and then it does not count towards
        // `any`.
        const report::Source& added = session.sources.back();
        if (!added.leftOut.empty()) {
            std::fprintf(stderr, "comdireta-trace: %s: %s; left out\n", path.c_str(),
                         added.leftOut.c_str());
        } else {
            any = true;
        }
    }
    // Checked before the output is opened, so a run with nothing to report leaves an existing file
    // of that name as it was.
    if (!any) {
        std::fprintf(stderr,
                     "comdireta-trace: no trace to report on (a trace of comdireta-send --log, "
                     "comdireta-monitor or comdireta-sim, text or JSON Lines)\n");
        return kNoInput;
    }
    report::ReportContext context;
    context.madeBy = "comdireta-trace " COMDIRETA_VERSION;
    const std::string page = report::htmlReport(session, context);
    if (o.output == "-") {
        // Flushed before the test, since a full disk or closed pipe may show only when the buffer
        // is written out.
        std::cout << page << std::flush;
        if (!std::cout) {
            std::fprintf(stderr, "comdireta-trace: cannot write the report to standard output\n");
            return kCannotCreate;
        }
        return kOk;
    }
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    if (out) {
        out << page;
        // Closing writes out what is still buffered and sets the stream's fail state if that
        // fails; left to the destructor, the error would go unseen.
        out.close();
    }
    if (!out) {
        std::fprintf(stderr, "comdireta-trace: %s: %s\n", o.output.c_str(), std::strerror(errno));
        return kCannotCreate;
    }
    return kOk;
}

// Converts one trace, so an unreadable input ends the run here, before the output is created.
int writePcapng(const tracetool::TraceOptions& o) {
    const trace::ReadResult read = trace::readRecordedTrace(o.input);
    if (!read.trace) {
        if (read.problem == trace::ReadProblem::CannotOpen) {
            std::fprintf(stderr, "comdireta-trace: %s: %s\n", o.input.c_str(),
                         std::strerror(read.error));
        } else {
            std::fprintf(stderr,
                         "comdireta-trace: %s: no trace record in it (a trace of comdireta-send "
                         "--log, comdireta-monitor or comdireta-sim, text or JSON Lines)\n",
                         o.input.c_str());
        }
        return kNoInput;
    }
    const trace::RecordedTrace& recorded = *read.trace;
    const trace::PcapngHeader header{
        recorded.writer + " (converted by comdireta-trace " COMDIRETA_VERSION ")", o.input,
        std::string("recorded trace, ") + (recorded.json ? "JSON Lines" : "text")};
    try {
        trace::PcapngSink sink(o.output, header);
        for (const trace::TimedRecord& r : recorded.records) {
            sink.write(r.at, r.record);
        }
        // Asked once, after the last record, not after each write.
        if (const auto error = sink.failure()) {
            std::fprintf(stderr, "comdireta-trace: %s: %s\n", o.output.c_str(),
                         std::strerror(*error));
            return kCannotCreate;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-trace: %s\n", e.what());
        return kCannotCreate;
    }
    // Reached only when the conversion succeeded; a failed one reports just its error.
    saySkipped(o.input, recorded);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    const tracetool::ParsedCommandLine parsed = tracetool::parseCommandLine(argc, argv);
    if (parsed.exitStatus) {
        return *parsed.exitStatus;
    }
    // Whatever command is not Report goes to the conversion, so a new one needs its own branch
    // here.
    return parsed.options.command == tracetool::Command::Report ? writeReport(parsed.options)
                                                                : writePcapng(parsed.options);
}
