// A trace written as pcapng (pcapng.h) to a file, as TraceSink writes the
// text and JSON forms: every record at once, flushed, so that a capture
// being written can be opened while the program runs; a file that refuses
// a block is given up, and failure() says why.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "pcapng.h"
#include "record_sink.h"

namespace comdireta::trace {

class PcapngSink : public RecordSink {
public:
    // Throws std::runtime_error ("PATH: reason") when the file cannot be
    // opened or its header written; an existing file is replaced. "-" is
    // standard output (a pipe to a capture tool), which the capture then
    // has to itself: whatever the program writes to standard output from
    // then on, and what it had buffered there, goes to standard error.
    PcapngSink(const std::string& path, const PcapngHeader& header);
    ~PcapngSink() override;
    PcapngSink(const PcapngSink&) = delete;
    PcapngSink& operator=(const PcapngSink&) = delete;

    using RecordSink::write;
    void write(std::chrono::system_clock::time_point when, const TraceRecord& record) override;

    std::optional<int> failure() const override { return failure_; }

private:
    bool put(const std::string& bytes);

    std::FILE* file_ = nullptr;
    std::optional<int> failure_;
};

}  // namespace comdireta::trace
