// The records of a run kept in memory as they are written, for a report
// made when the run ends (comdireta-send --report).
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "record_sink.h"
#include "recorded_trace.h"

namespace comdireta::report {

class KeptRecords : public trace::RecordSink {
public:
    using RecordSink::write;
    // At the microsecond, as every trace writes its times: the run's page
    // and the page of its log then show the same figures.
    void write(std::chrono::system_clock::time_point when,
               const trace::TraceRecord& record) override {
        records_.push_back({std::chrono::floor<std::chrono::microseconds>(when), record});
    }
    std::optional<int> failure() const override { return std::nullopt; }

    const std::vector<trace::TimedRecord>& records() const { return records_; }

private:
    std::vector<trace::TimedRecord> records_;
};

}  // namespace comdireta::report
