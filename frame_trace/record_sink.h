// Where a program's records go, whatever their form: the text or JSON trace
// (trace_sink.h), the pcapng capture (pcapng_sink.h), or both at once
// (RecordFanOut), so that a port or a program records once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "trace_record.h"

namespace comdireta::trace {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual void write(std::chrono::system_clock::time_point when, const TraceRecord& record) = 0;
    void write(const TraceRecord& record) { write(std::chrono::system_clock::now(), record); }
    void note(std::string text) { write(noteRecord(std::move(text))); }
    // The errno of the write that failed, once the file refused one.
    virtual std::optional<int> failure() const = 0;
};

// Every record to each of the sinks, at the same moment.
class RecordFanOut : public RecordSink {
public:
    void add(RecordSink& sink) { sinks_.push_back(&sink); }
    bool empty() const { return sinks_.empty(); }
    using RecordSink::write;
    void write(std::chrono::system_clock::time_point when, const TraceRecord& record) override {
        for (RecordSink* sink : sinks_) {
            sink->write(when, record);
        }
    }
    std::optional<int> failure() const override {
        for (const RecordSink* sink : sinks_) {
            if (const auto error = sink->failure()) {
                return error;
            }
        }
        return std::nullopt;
    }

private:
    std::vector<RecordSink*> sinks_;
};

}  // namespace comdireta::trace
