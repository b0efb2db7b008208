// comdireta-trace: what is done with a recorded trace (trace_options.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "exit_status.h"
#include "pcapng_sink.h"
#include "recorded_trace.h"
#include "trace_options.h"

using namespace comdireta;

namespace {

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
        if (const auto error = sink.failure()) {
            std::fprintf(stderr, "comdireta-trace: %s: %s\n", o.output.c_str(),
                         std::strerror(*error));
            return kCannotCreate;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "comdireta-trace: %s\n", e.what());
        return kCannotCreate;
    }
    if (!recorded.skipped.empty()) {
        const trace::SkippedLine& first = recorded.skipped.front();
        std::fprintf(stderr, "comdireta-trace: %s: %zu %s skipped (line %zu: %s)\n",
                     o.input.c_str(), recorded.skipped.size(),
                     recorded.skipped.size() == 1 ? "line" : "lines", first.number,
                     first.why.c_str());
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    const tracetool::ParsedCommandLine parsed = tracetool::parseCommandLine(argc, argv);
    if (parsed.exitStatus) {
        return *parsed.exitStatus;
    }
    return writePcapng(parsed.options);
}
