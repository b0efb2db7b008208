// comdireta-send --report: the run's output passed on as it is, with each
// command's expectation and verdict kept beside it, to be put next to the
// exchanges of the run's records in the session report when the run ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "html_report.h"
#include "output.h"
#include "recorded_trace.h"
#include "session.h"

namespace comdireta::send {

class RunReport : public Output {
public:
    explicit RunReport(Output& inner) : inner_(inner) {}

    void command(const CommandReport& report) override;
    void unsolicited(const UnsolicitedReport& report) override { inner_.unsolicited(report); }
    void summary(const Summary& summary, const RunEnd& end) override {
        inner_.summary(summary, end);
    }

    // The page of the run whose line gave these records.
    std::string page(const std::vector<trace::TimedRecord>& records,
                     const report::ReportContext& context) const;

private:
    Output& inner_;
    std::vector<std::pair<std::string, report::Expectation>> commands_;
};

}  // namespace comdireta::send
