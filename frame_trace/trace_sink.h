// Where a trace goes: standard output or a file, one line a record, flushed
// after each, so that a reader at the other end of a pipe sees every line as
// it happens.
//
// A file that refuses a line (a full disk, /dev/full) is given up: nothing
// more is written to it, and failure() says why, for the program to say it
// and end with its status for a file it cannot write. Standard output is not
// given up: a reader that went away is no fault of the trace's.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "record_sink.h"
#include "trace_format.h"
#include "trace_record.h"

namespace comdireta::trace {

class TraceSink : public RecordSink {
public:
    // "-" is standard output. Throws std::runtime_error ("PATH: reason") when
    // the file cannot be opened for writing; an existing file is replaced.
    TraceSink(const std::string& path, Parties parties, TraceFormat format = TraceFormat::Text);
    ~TraceSink() override;
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    const Parties& parties() const { return parties_; }
    TraceFormat format() const { return format_; }

    using RecordSink::write;
    void write(std::chrono::system_clock::time_point when, const TraceRecord& record) override;
    // A line of the writer's own (already in this trace's form).
    void writeLine(const std::string& line);

    // The errno of the write that failed, once a file refused a line.
    std::optional<int> failure() const override { return failure_; }

private:
    std::FILE* file_ = nullptr;
    bool owned_ = false;
    Parties parties_;
    TraceFormat format_;
    std::optional<int> failure_;
};

// A line on standard output for scripts (a device path, say), flushed at
// once, whether or not the trace goes there too.
void announce(const std::string& line);

}  // namespace comdireta::trace
